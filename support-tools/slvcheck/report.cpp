/*
 * Collects the findings of a check and renders them twice: text() for people, json() for programs.
 * Callers open a Section, add values or items to it, and both renderers walk the sections in the
 * order they were added. A Text carries two forms of one message: the JSON takes en, while the
 * text report takes shown, in the language chosen by say. The list of problems decides the closing
 * result line and the JSON's "ok".
 */
#include "report.h"

#include "ui_language.h"

#include <cstdio>

namespace slvcheck {

Text T(const char* en, const char* ru) { return Text(en, selvat::tools::say(en, ru)); }
// The English half is empty, so advice appends its words to the text report's line and leaves the
// JSON's problem without them.
Text advice(const char* en, const char* ru) { return Text("", selvat::tools::say(en, ru)); }

// The first element is taken as it is, so no separator leads the result; an empty list gives an
// empty Text.
Text join_texts(const std::vector<Text>& list, const char* sep) {
  Text t;
  for (size_t i = 0; i < list.size(); ++i) t = i ? t + sep + list[i] : list[i];
  return t;
}

namespace {
Value make(Value::Kind kind, const std::string& key, const std::string& label) {
  Value v;
  v.kind = kind;
  v.key = key;
  v.label = label;
  return v;
}

// An empty list is shown as a word, so its line in the text report does not end after the colon.
std::string join(const std::vector<Text>& list) {
  std::string s;
  for (const Text& e : list) s += (s.empty() ? "" : ", ") + e.shown;
  return s.empty() ? T("none", "нет").shown : s;
}

// A flag is written as a bare true or false; its yes and no wording appears only in the text
// report.
std::string json_value(const Value& v) {
  switch (v.kind) {
    case Value::kText: return json_string(v.text.en);
    case Value::kNumber: return std::to_string(v.number);
    case Value::kFlag: return v.flag ? "true" : "false";
    case Value::kList: {
      std::string s = "[";
      for (size_t i = 0; i < v.list.size(); ++i) s += (i ? "," : "") + json_string(v.list[i].en);
      return s + "]";
    }
  }
  return "null";
}

// Returns the members without braces, so the caller can put more members next to them, as json()
// does with "name" and "items".
std::string json_values(const std::vector<Value>& values) {
  std::string s;
  for (const Value& v : values) s += (s.empty() ? "" : ",") + json_string(v.key) + ":" + json_value(v);
  return s;
}
}  // namespace

// Returns the item itself so calls can be chained. The key doubles as the label, because item
// values get no line of their own in the text report.
Item& Item::text(const std::string& key, const Text& v) {
  Value x = make(Value::kText, key, key);
  x.text = v;
  values.push_back(x);
  return *this;
}
Item& Item::number(const std::string& key, int64_t v) {
  Value x = make(Value::kNumber, key, key);
  x.number = v;
  values.push_back(x);
  return *this;
}
Item& Item::flag(const std::string& key, bool v) {
  Value x = make(Value::kFlag, key, key);
  x.flag = v;
  values.push_back(x);
  return *this;
}
Item& Item::list(const std::string& key, const std::vector<Text>& v) {
  Value x = make(Value::kList, key, key);
  x.list = v;
  values.push_back(x);
  return *this;
}
// With a repeated key the first value wins. The pointer leads into values and may dangle once
// another value is added.
const Value* Item::find(const std::string& key) const {
  for (const Value& v : values)
    if (v.key == key) return &v;
  return nullptr;
}

void Section::text(const std::string& key, const Text& label, const Text& v) {
  Value x = make(Value::kText, key, label.shown);
  x.text = v;
  values.push_back(x);
}
void Section::number(const std::string& key, const Text& label, int64_t v) {
  Value x = make(Value::kNumber, key, label.shown);
  x.number = v;
  values.push_back(x);
}
// The two wordings are kept apart: yes in text, no in text_false. text() picks one by the flag.
void Section::flag(const std::string& key, const Text& label, bool v, const Text& yes, const Text& no) {
  Value x = make(Value::kFlag, key, label.shown);
  x.flag = v;
  x.text = yes;
  x.text_false = no.shown;
  values.push_back(x);
}
void Section::list(const std::string& key, const Text& label, const std::vector<Text>& v) {
  Value x = make(Value::kList, key, label.shown);
  x.list = v;
  values.push_back(x);
}
// The new item has only its name; the caller fills it through the returned reference.
Item& Section::item(const std::string& name) {
  items.emplace_back();
  items.back().name = name;
  return items.back();
}

Section& Report::section(const std::string& key, const Text& title) {
  sections_.emplace_back();
  sections_.back().key = key;
  sections_.back().title = title.shown;
  return sections_.back();
}

// The characters of a UTF-8 text, for the columns of the text report.
size_t columns(const std::string& utf8) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "нет" is 6 bytes but 3
  // columns.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Report::text() const {
  std::string out = T("Workstation check (nothing is changed)\n", "Проверка рабочего места (ничего не меняется)\n").shown;
  for (const Section& s : sections_) {
    out += "\n" + s.title + "\n";
    // Measured anew for each section over value labels and item names together, so their colons
    // line up.
    size_t width = 0;
    for (const Value& v : s.values) width = columns(v.label) > width ? columns(v.label) : width;
    for (const Item& it : s.items) width = columns(it.name) > width ? columns(it.name) : width;
    // width is the largest label of the section, so the unsigned subtraction cannot wrap. With
    // width 12 a label of 7 characters is followed by 6 blanks. A new kind of line must be
    // included in the width loops first.
    auto line = [&](const std::string& label, const std::string& value) {
      out += "  " + label + std::string(width - columns(label) + 1, ' ') + ": " + value + "\n";
    };
    for (const Value& v : s.values) {
      switch (v.kind) {
        case Value::kText: line(v.label, v.text.shown); break;
        case Value::kNumber: line(v.label, std::to_string(v.number)); break;
        case Value::kFlag: line(v.label, v.flag ? v.text.shown : v.text_false); break;
        case Value::kList: line(v.label, join(v.list)); break;
      }
    }
    for (const Item& it : s.items) {
      std::string value;
      // Of an item's values only "status" and, unless show_version is off, "version" reach the
      // text report; the rest are for the JSON.
      if (const Value* st = it.find("status")) value = st->text.shown;
      if (const Value* ver = it.find("version"); ver && it.show_version)
        value += T(", version ", ", версия ").shown + ver->text.shown;
      line(it.name, value);
    }
    for (const std::string& n : s.notes) out += "  " + n + "\n";
  }
  if (problems_.empty()) {
    out += T("\nResult: nothing wrong found\n", "\nИтог: неполадок не найдено\n").shown;
  } else {
    const std::string n = std::to_string(problems_.size());
    // The Russian line puts the number after a colon and so needs no plural form; the English one
    // puts " problems" behind it.
    out += "\n" + (problems_.size() == 1 ? T("Result: 1 problem", "Итог: 1 неполадка").shown
                                         : T("Result: ", "Итог: неполадок: ").shown + n +
                                               T(" problems", "").shown) + "\n";
    for (const Text& p : problems_) out += "  - " + p.shown + "\n";
  }
  return out;
}

// Section keys become members of the top object beside "tool", "problems" and "ok", so a key must
// not repeat one of these or another section's.
std::string Report::json() const {
  std::string out = "{\"tool\":\"slvcheck\"";
  for (const Section& s : sections_) {
    out += "," + json_string(s.key) + ":{" + json_values(s.values);
    if (!s.items.empty()) {
      // The comma is needed only when values stand before the items; a section with items alone
      // would otherwise start with one.
      out += std::string(s.values.empty() ? "" : ",") + "\"items\":[";
      for (size_t i = 0; i < s.items.size(); ++i) {
        const Item& it = s.items[i];
        out += std::string(i ? "," : "") + "{\"name\":" + json_string(it.name);
        const std::string rest = json_values(it.values);
        out += (rest.empty() ? "" : "," + rest) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += ",\"problems\":[";
  for (size_t i = 0; i < problems_.size(); ++i) out += (i ? "," : "") + json_string(problems_[i].en);
  out += "],\"ok\":" + std::string(problems_.empty() ? "true" : "false") + "}\n";
  return out;
}

std::string json_string(const std::string& utf8) {
  std::string s = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

}  // namespace slvcheck
