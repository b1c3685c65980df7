#pragma once
// The text rules the operations share: one-line clipping for the window,
// blank and rule lines, the lines new since an earlier read, and which ops
// act on the person's machine.

#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

// CR and LF each become a blank; more than 400 characters are cut to 400
// and "…" is appended.
std::string clip_text(std::string_view text);

bool is_acting_op(std::string_view op);

// Blank, or made only of white space, box drawing, "-", "=" and "_"; or
// an agent's empty input box: at least 20 box-drawing characters around a
// lone ">", "❯" or "›".
bool is_rule_line(std::string_view line);

// Without trailing, then leading, lines that are blank once trimmed.
std::vector<std::string> trim_blank_lines(std::vector<std::string> lines);

// The lines of `current` that `previous` does not have.
std::vector<std::string> new_lines_since(const std::vector<std::string>& previous,
                                         const std::vector<std::string>& current);

// Splits at LF, dropping one CR before each; a last piece counts only
// when it is not empty.
std::vector<std::string> split_output_lines(std::string_view text);

}  // namespace corvella::coord
