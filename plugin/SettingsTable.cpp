/*
 * Forwards each table entry's section and name to the store's typed reader or writer. Read
 * supplies the default chosen by the given Reader, ReadOr a caller-given fallback, and Write the
 * caller's value.
 */
#include "plugin/SettingsTable.h"

#include "plugin/RegFileSettings.h"

namespace qfx::settings {

namespace {

template <typename T>
T DefaultFor(const Setting<T>& s, Reader reader) {
    // Reader::kDialog takes the entry's dialog default; every other reader takes the runtime one.
    return reader == Reader::kDialog ? s.dialog : s.runtime;
}

}  // namespace

bool Read(TRegFileSettings& store, const BoolSetting& s, Reader reader) {
    return store.ReadBool(s.section, s.name, DefaultFor(s, reader));
}

int Read(TRegFileSettings& store, const IntSetting& s, Reader reader) {
    return store.ReadInteger(s.section, s.name, DefaultFor(s, reader));
}

std::uint32_t Read(TRegFileSettings& store, const CardinalSetting& s, Reader reader) {
    return store.ReadCardinal(s.section, s.name, DefaultFor(s, reader));
}

std::string Read(TRegFileSettings& store, const StringSetting& s, Reader reader) {
    return store.ReadString(s.section, s.name, DefaultFor(s, reader));
}

// Both defaults in the entry are ignored; only the fallback is used when the value is absent.
std::string ReadOr(TRegFileSettings& store, const StringSetting& s, std::string_view fallback) {
    return store.ReadString(s.section, s.name, fallback);
}

void Write(TRegFileSettings& store, const BoolSetting& s, bool value) {
    store.WriteBool(s.section, s.name, value);
}

void Write(TRegFileSettings& store, const IntSetting& s, int value) {
    store.WriteInteger(s.section, s.name, value);
}

void Write(TRegFileSettings& store, const CardinalSetting& s, std::uint32_t value) {
    store.WriteCardinal(s.section, s.name, value);
}

void Write(TRegFileSettings& store, const StringSetting& s, std::string_view value) {
    store.WriteString(s.section, s.name, value);
}

}  // namespace qfx::settings
