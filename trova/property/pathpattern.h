// The one reader of a rule's folder pattern ("uk", "av"): literal text,
// "%NAME%" variables and "<regex>" folder patterns. The engine expands only
// what it reads here and the linter checks with the same reader, so a
// pattern the linter accepts is exactly one the engine walks.
//
// A pattern that does not read whole matches nothing: a token left open
// ("%HOME%/.cache/<pip") must never turn into a walk of the folder before
// it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Trova {

enum class PatternTokenKind { Literal, Name, FolderPattern };

struct PatternToken {
    PatternTokenKind kind;
    std::string text;        // as written; names and folder patterns keep their delimiters
    std::size_t offset = 0;  // where the token starts in the pattern
};

// Cuts the pattern left to right into literals, names and folder patterns.
// False, with *error saying what and where, when it does not read whole:
// an unclosed "%" or "<", an empty "%%" or "<>", a "<" or "%" inside a
// folder pattern, or a ">" outside one.
bool ParsePathPattern(const std::string& pattern, std::vector<PatternToken>* tokens, std::string* error);

}  // namespace Trova
