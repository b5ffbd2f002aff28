// The report: sections of labelled facts, items within them (a deliverable, a reader), and the
// problems found. Rendered as readable text in the reader's language (ui_language.h) or as one
// JSON object with stable keys and English values, the same on every system.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace slvcheck {

// A text in two forms: en for the JSON (stable, whatever the system's language), shown for the
// person reading the text report. A plain string is the same in both (a name, a number, a path).
struct Text {
  std::string en, shown;
  Text() = default;
  Text(const std::string& s) : en(s), shown(s) {}
  Text(const char* s) : en(s), shown(s) {}
  Text(const std::string& e, const std::string& r) : en(e), shown(r) {}
};
inline Text operator+(const Text& a, const Text& b) { return Text(a.en + b.en, a.shown + b.shown); }
inline Text operator+(const Text& a, const std::string& b) { return Text(a.en + b, a.shown + b); }
inline Text operator+(const Text& a, const char* b) { return Text(a.en + b, a.shown + b); }
inline Text operator+(const std::string& a, const Text& b) { return Text(a + b.en, a + b.shown); }
inline Text operator+(const char* a, const Text& b) { return Text(a + b.en, a + b.shown); }
// en as it is; ru, a Windows-1251 literal, as UTF-8 when the reader reads Russian.
Text T(const char* en, const char* ru);
// What to do about a problem: in the text report only. The JSON's problems keep the texts they
// always had, so that the scripts that read them go on matching.
Text advice(const char* en, const char* ru);
// The items of a list joined with sep, both forms.
Text join_texts(const std::vector<Text>& list, const char* sep);

struct Value {
  enum Kind { kText, kNumber, kFlag, kList } kind = kText;
  std::string key, label;
  Text text;                // kText; for kFlag the label shown for true/false
  std::string text_false;
  int64_t number = 0;
  bool flag = false;
  std::vector<Text> list;
};

// A named object with values (a deliverable, a reader).
struct Item {
  std::string name;
  std::vector<Value> values;
  bool show_version = true;  // the text line adds ", version V" after the status
  Item& text(const std::string& key, const Text& v);
  Item& number(const std::string& key, int64_t v);
  Item& flag(const std::string& key, bool v);
  Item& list(const std::string& key, const std::vector<Text>& v);
  const Value* find(const std::string& key) const;
};

struct Section {
  std::string key, title;  // title and labels: text report only
  std::vector<Value> values;
  std::deque<Item> items;
  std::vector<std::string> notes;
  void text(const std::string& key, const Text& label, const Text& v);
  void number(const std::string& key, const Text& label, int64_t v);
  void flag(const std::string& key, const Text& label, bool v, const Text& yes, const Text& no);
  void list(const std::string& key, const Text& label, const std::vector<Text>& v);
  void note(const Text& n) { notes.push_back(n.shown); }
  Item& item(const std::string& name);
};

class Report {
 public:
  Section& section(const std::string& key, const Text& title);
  void problem(const Text& p) { problems_.push_back(p); }
  const std::vector<Text>& problems() const { return problems_; }
  std::string text() const;
  std::string json() const;

 private:
  std::deque<Section> sections_;
  std::vector<Text> problems_;
};

std::string json_string(const std::string& utf8);

}  // namespace slvcheck
