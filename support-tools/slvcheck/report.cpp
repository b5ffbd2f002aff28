#include "report.h"

#include <cstdio>

namespace slvcheck {

namespace {
Value make(Value::Kind kind, const std::string& key, const std::string& label) {
  Value v;
  v.kind = kind;
  v.key = key;
  v.label = label;
  return v;
}

std::string join(const std::vector<std::string>& list) {
  std::string s;
  for (const std::string& e : list) s += (s.empty() ? "" : ", ") + e;
  return s.empty() ? "none" : s;
}

std::string json_value(const Value& v) {
  switch (v.kind) {
    case Value::kText: return json_string(v.text);
    case Value::kNumber: return std::to_string(v.number);
    case Value::kFlag: return v.flag ? "true" : "false";
    case Value::kList: {
      std::string s = "[";
      for (size_t i = 0; i < v.list.size(); ++i) s += (i ? "," : "") + json_string(v.list[i]);
      return s + "]";
    }
  }
  return "null";
}

std::string json_values(const std::vector<Value>& values) {
  std::string s;
  for (const Value& v : values) s += (s.empty() ? "" : ",") + json_string(v.key) + ":" + json_value(v);
  return s;
}
}  // namespace

Item& Item::text(const std::string& key, const std::string& v) {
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
Item& Item::list(const std::string& key, const std::vector<std::string>& v) {
  Value x = make(Value::kList, key, key);
  x.list = v;
  values.push_back(x);
  return *this;
}
const Value* Item::find(const std::string& key) const {
  for (const Value& v : values)
    if (v.key == key) return &v;
  return nullptr;
}

void Section::text(const std::string& key, const std::string& label, const std::string& v) {
  Value x = make(Value::kText, key, label);
  x.text = v;
  values.push_back(x);
}
void Section::number(const std::string& key, const std::string& label, int64_t v) {
  Value x = make(Value::kNumber, key, label);
  x.number = v;
  values.push_back(x);
}
void Section::flag(const std::string& key, const std::string& label, bool v, const std::string& yes,
                   const std::string& no) {
  Value x = make(Value::kFlag, key, label);
  x.flag = v;
  x.text = yes;
  x.text_false = no;
  values.push_back(x);
}
void Section::list(const std::string& key, const std::string& label, const std::vector<std::string>& v) {
  Value x = make(Value::kList, key, label);
  x.list = v;
  values.push_back(x);
}
Item& Section::item(const std::string& name) {
  items.emplace_back();
  items.back().name = name;
  return items.back();
}

Section& Report::section(const std::string& key, const std::string& title) {
  sections_.emplace_back();
  sections_.back().key = key;
  sections_.back().title = title;
  return sections_.back();
}

std::string Report::text() const {
  std::string out = "Workstation check (nothing is changed)\n";
  for (const Section& s : sections_) {
    out += "\n" + s.title + "\n";
    size_t width = 0;
    for (const Value& v : s.values) width = v.label.size() > width ? v.label.size() : width;
    for (const Item& it : s.items) width = it.name.size() > width ? it.name.size() : width;
    auto line = [&](const std::string& label, const std::string& value) {
      out += "  " + label + std::string(width - label.size() + 1, ' ') + ": " + value + "\n";
    };
    for (const Value& v : s.values) {
      switch (v.kind) {
        case Value::kText: line(v.label, v.text); break;
        case Value::kNumber: line(v.label, std::to_string(v.number)); break;
        case Value::kFlag: line(v.label, v.flag ? v.text : v.text_false); break;
        case Value::kList: line(v.label, join(v.list)); break;
      }
    }
    for (const Item& it : s.items) {
      std::string value;
      if (const Value* st = it.find("status")) value = st->text;
      if (const Value* ver = it.find("version")) value += ", version " + ver->text;
      line(it.name, value);
    }
    for (const std::string& n : s.notes) out += "  " + n + "\n";
  }
  if (problems_.empty()) {
    out += "\nResult: nothing wrong found\n";
  } else {
    out += "\nResult: " + std::to_string(problems_.size()) +
           (problems_.size() == 1 ? " problem\n" : " problems\n");
    for (const std::string& p : problems_) out += "  - " + p + "\n";
  }
  return out;
}

std::string Report::json() const {
  std::string out = "{\"tool\":\"slvcheck\"";
  for (const Section& s : sections_) {
    out += "," + json_string(s.key) + ":{" + json_values(s.values);
    if (!s.items.empty()) {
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
  for (size_t i = 0; i < problems_.size(); ++i) out += (i ? "," : "") + json_string(problems_[i]);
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
