// The report: sections of labelled facts, items within them (a deliverable, a reader), and the
// problems found. Rendered as readable text or as one JSON object with stable keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace slvcheck {

struct Value {
  enum Kind { kText, kNumber, kFlag, kList } kind = kText;
  std::string key, label;
  std::string text;         // kText; for kFlag the label shown for true/false
  std::string text_false;
  int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;
};

// A named object with values (a deliverable, a reader).
struct Item {
  std::string name;
  std::vector<Value> values;
  Item& text(const std::string& key, const std::string& v);
  Item& number(const std::string& key, int64_t v);
  Item& flag(const std::string& key, bool v);
  Item& list(const std::string& key, const std::vector<std::string>& v);
  const Value* find(const std::string& key) const;
};

struct Section {
  std::string key, title;
  std::vector<Value> values;
  std::deque<Item> items;
  std::vector<std::string> notes;
  void text(const std::string& key, const std::string& label, const std::string& v);
  void number(const std::string& key, const std::string& label, int64_t v);
  void flag(const std::string& key, const std::string& label, bool v, const std::string& yes,
            const std::string& no);
  void list(const std::string& key, const std::string& label, const std::vector<std::string>& v);
  void note(const std::string& n) { notes.push_back(n); }
  Item& item(const std::string& name);
};

class Report {
 public:
  Section& section(const std::string& key, const std::string& title);
  void problem(const std::string& p) { problems_.push_back(p); }
  const std::vector<std::string>& problems() const { return problems_; }
  std::string text() const;
  std::string json() const;

 private:
  std::deque<Section> sections_;
  std::vector<std::string> problems_;
};

std::string json_string(const std::string& utf8);

}  // namespace slvcheck
