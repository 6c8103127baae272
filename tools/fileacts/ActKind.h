#pragma once

#include <optional>
#include <string>

// What an act by path does with what stands at the name, as an allow entry names it. A look
// judges or lists by name and opens nothing for its content; a read opens the content for
// reading; a write creates, writes, empties, removes, renames or changes rights; a load takes
// code or data the process runs or interprets (a library, a plugin, a view, a font, a
// translation, a resource); a start runs a program or hands a name to the shell.
enum class ActKind { look, read, write, load, start };

namespace ActKinds {
std::string nameOf(ActKind kind);
std::optional<ActKind> parse(const std::string& name);
// Whether an entry for allowed covers an act of kind: a write entry also covers the reads and
// looks of its function, a read entry its looks; a load or a start only itself.
bool covers(ActKind allowed, ActKind kind);
} // namespace ActKinds
