// What --version prints, the same for every program of the updater: the program's name and
// version (with the git revision it was built from, when known), the update server it uses
// unless told otherwise, and how many signing keys it trusts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqr::ui {

// Three lines, separated by "\n" (the last one has none: each program ends it as its output
// needs):
//   NAME VERSION[ (gREVISION)]
//   update server: SERVER
//   trusted keys: KEYS            (with " (signatures are not required)" when KEYS is 0 and
//                                  signatures are not required, or " (signatures are required;
//                                  no built-in key is usable)" when they are)
// `versionLine` is "NAME VERSION[ (gREVISION)]".
std::string VersionText(std::string_view versionLine, std::string_view server, std::size_t keys,
                        bool signaturesRequired);

// The same for the program `name` as built: its version and revision, the built-in update
// server (DefaultUpdateServerBase) and the built-in keys that are usable.
std::string ProgramVersionText(std::string_view name);

}  // namespace vqr::ui
