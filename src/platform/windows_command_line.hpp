#pragma once
// Windows hands a child one command-line text, which the child's C runtime splits into arguments.
// These build that text so that every argument arrives as exactly one argument with exactly its
// text, whatever blanks, quotes or backslashes it holds. Portable: UTF-8 in and out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::platform {

// Appends `arg` to `line`, quoted and escaped as the Microsoft C runtime's parser expects.
void append_windows_argument(std::string& line, std::string_view arg);

// The program followed by the arguments, separated by blanks. The program is always quoted and
// never escaped: the runtime reads the first argument up to the closing quote with backslashes
// taken literally (a file name cannot hold a quote).
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Whether Windows runs the program through its command interpreter: a batch script, named .cmd
// or .bat in any letter case.
bool is_batch_script(std::string_view program);

// The command line that makes cmd.exe run the batch script with the arguments, each of which
// reaches the script's %* as windows_command_line writes it; nothing when an argument cannot be
// carried through the interpreter unchanged, so that the start fails instead.
std::optional<std::string> batch_command_line(std::string_view script, const std::vector<std::string>& args);

}  // namespace sf::platform
