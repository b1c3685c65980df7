// The view over both parsed forms lives in one file, so that the TOML
// library's headers stay out of every other translation unit.
#include "common/json.hpp"
#include "common/strict_read.hpp"
#include "common/toml_tree.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

namespace corvella::strict {

namespace {

const toml::node& tn(const void* p) { return *static_cast<const toml::node*>(p); }
const boost::json::value& jv(const void* p) { return *static_cast<const boost::json::value*>(p); }
const TreeValue& tv(const void* p) { return *static_cast<const TreeValue*>(p); }

std::string float_text(double d) {
  std::string s;
  if (!json::write_double(s, d)) s = std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  return s;
}

template <typename T>
std::string toml_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace

Type Node::type() const {
  if (src_ == Source::tree) return tv(p_).type;
  if (src_ == Source::json) {
    switch (jv(p_).kind()) {
      case boost::json::kind::null: return Type::null;
      case boost::json::kind::bool_: return Type::boolean;
      case boost::json::kind::int64:
      case boost::json::kind::uint64: return Type::integer;
      case boost::json::kind::double_: return Type::floating;
      case boost::json::kind::string: return Type::string;
      case boost::json::kind::array: return Type::array;
      case boost::json::kind::object: return Type::table;
    }
  }
  if (src_ == Source::toml) {
    switch (tn(p_).type()) {
      case toml::node_type::boolean: return Type::boolean;
      case toml::node_type::integer: return Type::integer;
      case toml::node_type::floating_point: return Type::floating;
      case toml::node_type::string: return Type::string;
      case toml::node_type::array: return Type::array;
      case toml::node_type::table: return Type::table;
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: return Type::datetime;
      case toml::node_type::none: return Type::null;
    }
  }
  return Type::null;
}

bool Node::boolean() const {
  if (src_ == Source::tree) return tv(p_).boolean;
  return src_ == Source::json ? jv(p_).get_bool() : tn(p_).as_boolean()->get();
}

bool Node::negative() const {
  if (src_ == Source::tree) return tv(p_).integer < 0;
  if (src_ == Source::json) return jv(p_).is_int64() && jv(p_).get_int64() < 0;
  return tn(p_).as_integer()->get() < 0;
}

std::int64_t Node::int64() const {
  if (src_ == Source::tree) return tv(p_).integer;
  if (src_ == Source::json)
    return jv(p_).is_int64() ? jv(p_).get_int64() : static_cast<std::int64_t>(jv(p_).get_uint64());
  return tn(p_).as_integer()->get();
}

std::uint64_t Node::uint64() const {
  if (src_ == Source::tree) return static_cast<std::uint64_t>(tv(p_).integer);
  if (src_ == Source::json)
    return jv(p_).is_uint64() ? jv(p_).get_uint64() : static_cast<std::uint64_t>(jv(p_).get_int64());
  return static_cast<std::uint64_t>(tn(p_).as_integer()->get());
}

double Node::number() const {
  if (src_ == Source::tree)
    return tv(p_).type == Type::floating ? tv(p_).floating : static_cast<double>(tv(p_).integer);
  if (src_ == Source::json) {
    const auto& v = jv(p_);
    if (v.is_double()) return v.get_double();
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    return static_cast<double>(v.get_uint64());
  }
  if (auto* f = tn(p_).as_floating_point()) return f->get();
  return static_cast<double>(tn(p_).as_integer()->get());
}

std::string_view Node::string() const {
  if (src_ == Source::tree) return tv(p_).text;
  if (src_ == Source::json) return jv(p_).get_string();
  return tn(p_).as_string()->get();
}

std::size_t Node::size() const {
  if (src_ == Source::tree) return tv(p_).elements.size();
  if (src_ == Source::json) return jv(p_).get_array().size();
  return tn(p_).as_array()->size();
}

Node Node::at(std::size_t i) const {
  if (src_ == Source::tree) return of_tree(tv(p_).elements[i]);
  if (src_ == Source::json) return of_json(jv(p_).get_array()[i]);
  return of_toml(tn(p_).as_array()->get(i));
}

std::vector<Member> Node::members() const {
  std::vector<Member> out;
  if (src_ == Source::json) {
    const auto& obj = jv(p_).get_object();
    out.reserve(obj.size());
    for (const auto& kv : obj) out.push_back({kv.key(), of_json(kv.value())});
    return out;
  }
  if (src_ == Source::tree) {
    // Kept in the order of the text already.
    const auto& members = tv(p_).members;
    out.reserve(members.size());
    for (const auto& [k, v] : members) out.push_back({k, of_tree(v)});
    return out;
  }
  // The TOML library keeps a table sorted by key; the readers want the
  // order of the text, which the keys' positions give back.
  const auto& tbl = *tn(p_).as_table();
  std::vector<std::pair<toml::source_position, Member>> tmp;
  tmp.reserve(tbl.size());
  for (auto&& [k, v] : tbl) tmp.push_back({k.source().begin, Member{k.str(), of_toml(&v)}});
  std::stable_sort(tmp.begin(), tmp.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(tmp.size());
  for (auto& t : tmp) out.push_back(t.second);
  return out;
}

Position Node::position() const {
  if (src_ == Source::tree) return tv(p_).position;
  if (src_ != Source::toml) return {};
  const auto& b = tn(p_).source().begin;
  return {b.line, b.column};
}

std::string Node::describe() const {
  switch (type()) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", boolean());
    case Type::integer:
      return negative() ? fmt::format("integer `{}`", int64()) : fmt::format("integer `{}`", uint64());
    case Type::floating: return fmt::format("floating point `{}`", float_text(number()));
    case Type::string: {
      std::string s = "string ";
      json::write_string(s, string());
      return s;
    }
    case Type::array: return "sequence";
    case Type::table: return "map";
    case Type::datetime: return "datetime";
  }
  return "value";
}

boost::json::value Node::to_json() const {
  if (src_ == Source::json) return jv(p_);
  switch (type()) {
    case Type::null: return nullptr;
    case Type::boolean: return boolean();
    case Type::integer: return int64();
    case Type::floating: return number();
    case Type::string: return boost::json::string(string());
    case Type::array: {
      boost::json::array a;
      a.reserve(size());
      for (std::size_t i = 0; i < size(); ++i) a.push_back(at(i).to_json());
      return a;
    }
    case Type::table: {
      boost::json::object o;
      for (const auto& m : members()) o[m.key] = m.value.to_json();
      return o;
    }
    case Type::datetime: {
      const auto& n = tn(p_);
      if (auto* d = n.as_date()) return boost::json::string(toml_text(d->get()));
      if (auto* t = n.as_time()) return boost::json::string(toml_text(t->get()));
      return boost::json::string(toml_text(n.as_date_time()->get()));
    }
  }
  return nullptr;
}

}  // namespace corvella::strict
