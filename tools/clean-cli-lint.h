// `clean-cli lint`: the command line of the rule database checker
// (trova/lint/rulelint.h), which does the checking.
#pragma once

#include <string>
#include <vector>

// args[0] is "lint". Exit code: 0 clean, 1 findings, 2 a wrong command line
// or a file that is not there.
int RunLintCommand(const std::vector<std::wstring>& args);
