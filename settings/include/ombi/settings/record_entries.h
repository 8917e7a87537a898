#pragma once

#include <initializer_list>
#include <string>

namespace google::protobuf {
class Message;
template <typename Element> class RepeatedPtrField;
} // namespace google::protobuf

namespace ombi::protocol::settings {
class KeyValue;
} // namespace ombi::protocol::settings

namespace ombi::record_entries {

// The key_value entries of a partial SET of a record whose plain fields have no presence: each
// entry names one of the `writable` bool fields (by its name or its JSON name) and holds its
// bool_value. Either every entry is taken and written into `target`, whose other fields stay as
// they are, and the answer is empty; or `target` is left untouched and the answer says which
// entry was refused and why (the key as the client sent it: echo it with util::echo_of).
std::string apply_bools(
    const google::protobuf::RepeatedPtrField<ombi::protocol::settings::KeyValue>& entries,
    google::protobuf::Message& target, std::initializer_list<const char*> writable);

} // namespace ombi::record_entries
