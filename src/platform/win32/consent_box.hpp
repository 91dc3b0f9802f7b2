#pragma once
// The consent question: a Yes/No message box (No the default, question icon,
// topmost, brought to the foreground) shown by the calling task, which it
// blocks until the user answers.

#include <stop_token>
#include <string>

namespace zintra::platform::win32 {

// True only for Yes. A stop request closes the box and counts as No.
bool askYesNo(const std::string& caption, const std::string& question, std::stop_token stop);

}  // namespace zintra::platform::win32
