#pragma once
// The shapes of an agent's question on a pane's screen, generated from the
// table the window's attention list is generated from
// (schema/question_shapes.json, by tools/gen_question_shapes.mjs): regular
// expressions (ECMAScript, case-insensitive) on UTF-8 text.

#include <span>
#include <string_view>

namespace corvella::coord {

// The question marks of every script, each one character in UTF-8.
std::span<const std::string_view> question_marks();
// One piece of what may follow the mark at the end of a question's line
// (white space, closers, tags, direction marks, an answer hint).
std::string_view question_tail_pattern();
// Tried on the whole screen.
std::span<const std::string_view> question_text_patterns();
// Tried on each line of it.
std::span<const std::string_view> question_line_patterns();

}  // namespace corvella::coord
