#pragma once
// Reading a feature form (the "form" content of a task intent) into its record.
//
//   struct MyForm { std::string url; bool playlist = false; std::uint32_t retries = 3; };
//   TESSARY_JSON_RECORD(MyForm, url, playlist, retries)
//
//   MyForm f = features::read_form<MyForm>(value);            // throws json::ReadError
//   auto r = features::try_read_form<MyForm>(value);           // r.value or r.error
//
// An object is read by key: members in their order, a key naming a field sets it (a repeated key
// sets it again), other keys are skipped whatever their values, absent fields keep the record's
// default member values. An array is read by position, fields in declaration order; a shorter
// array leaves the rest at their defaults, a longer one fails once its first fields were read.
// Anything else fails. Each field's value is read by the JSON codec of its type, so the first value
// of a wrong kind ends the reading with texts such as "invalid type: integer `5`, expected a
// string", "invalid value: integer `-1`, expected u32", "unknown variant `x`, expected one of ...",
// "invalid type: string \"x\", expected struct MyForm",
// "invalid length 39, expected fewer elements in array". Nothing is trimmed.
#include <optional>
#include <string>
#include <utility>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"

namespace tessary::features {

template <class T>
T read_form(const json::Value& form) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
  const auto& keys = json::detail::RecordKeys<T>::get();
  T record{};
  if (form.is_object()) {
    for (const auto& member : form.as_object()) {
      std::size_t i = 0;
      boost::mp11::mp_for_each<Members>([&](auto d) {
        if (member.key == keys.keys[i]) {
          using F = std::remove_cvref_t<decltype(record.*d.pointer)>;
          record.*d.pointer = json::Codec<F>::read(member.value);
        }
        ++i;
      });
    }
    return record;
  }
  if (form.is_array()) {
    const auto& entries = form.as_array();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using F = std::remove_cvref_t<decltype(record.*d.pointer)>;
      if (i < entries.size()) record.*d.pointer = json::Codec<F>::read(entries[i]);
      ++i;
    });
    if (entries.size() > count)
      throw json::ReadError(fmt::format("invalid length {}, expected fewer elements in array", entries.size()));
    return record;
  }
  json::invalid_type(form, fmt::format("struct {}", json::detail::type_name<T>()));
}

// The record, or the reader's one-line failure text (kind invalid). Never throws.
template <class T>
util::Result<T> try_read_form(const json::Value& form) {
  try {
    return read_form<T>(form);
  } catch (const json::ReadError& e) {
    return util::failure(e.what(), util::FailureKind::invalid);
  }
}

// The key of a record's field at a position of the array form ("" when out of range); lets code
// that looks at one member of a raw form treat both shapes alike.
template <class T>
std::string_view form_key_at(std::size_t index) {
  const auto& keys = json::detail::RecordKeys<T>::get();
  return index < keys.keys.size() ? std::string_view(keys.keys[index]) : std::string_view();
}

// The raw member of a form for a field: by key in an object, by the field's position in an
// array; nullptr when absent or when the form is neither.
template <class T>
const json::Value* form_member(const json::Value& form, std::string_view key) {
  if (form.is_object()) {
    const json::Value* found = nullptr;
    for (const auto& m : form.as_object())
      if (m.key == key) found = &m.value;  // the last one wins, as in read_form
    return found;
  }
  if (form.is_array()) {
    const auto& keys = json::detail::RecordKeys<T>::get();
    for (std::size_t i = 0; i < keys.keys.size(); ++i)
      if (keys.keys[i] == key) return i < form.as_array().size() ? &form.as_array()[i] : nullptr;
  }
  return nullptr;
}

// Sets the member of a form for a field. An object gets every member with the key replaced (the
// reader takes the last one) or the member appended when absent. An array gets the entry at the
// field's position replaced, or appended when the array ends just before it; false when the
// array is shorter than that or the form is neither (left unchanged).
template <class T>
bool set_form_member(json::Value& form, std::string_view key, const json::Value& value) {
  if (form.is_object()) {
    bool found = false;
    for (auto& m : form.as_object())
      if (m.key == key) {
        m.value = value;
        found = true;
      }
    if (!found) form.as_object().push_back(json::Member{std::string(key), value});
    return true;
  }
  if (form.is_array()) {
    auto& entries = form.as_array();
    const auto& keys = json::detail::RecordKeys<T>::get();
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
      if (keys.keys[i] != key) continue;
      if (i < entries.size()) entries[i] = value;
      else if (i == entries.size()) entries.push_back(value);
      else return false;
      return true;
    }
  }
  return false;
}

}  // namespace tessary::features
