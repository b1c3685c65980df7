#pragma once
// What a text looks like where the person (or an agent's terminal) reads it:
// the characters not drawn as themselves shown by name, and the odd letters of
// a word that mixes look-alike scripts marked. The tables come from the
// Unicode data, generated with the page's (tools/gen_visible_chars.mjs), and
// the rule is the page's (web/src/ui/visible_controls.ts). Kept free of ICU
// and of the rest of the shared code, so that the lean console tool uses it.

#include <string>
#include <string_view>
#include <vector>

namespace corvella::common {

// The characters not drawn as themselves: the C0 and C1 controls, the line
// and paragraph separators, every format character (the bidi marks among
// them) and every default-ignorable code point. On a card they would show a
// text as another one (a NUL draws nothing, an override reverses what
// follows it, a zero-width space makes "work" of another name).
bool is_hidden_char(char32_t c);
// The characters drawn as another one, shown by name like the hidden ones:
// the blanks other than the plain space (U+00A0, U+200A, the Braille blank
// U+2800), where a name seems to end or two seem one, and the compatibility
// letters and digits ("𝖺", "ａ", "ﬁ"), which read as the plain letter.
bool is_odd_char(char32_t c);
// The parts of an emoji sequence: the pictographs, the skin-tone modifiers,
// the keycap bases and the variation selectors.
bool is_emoji_pictograph(char32_t c);
bool is_emoji_modifier(char32_t c);
bool is_emoji_keycap_base(char32_t c);
bool is_emoji_selector(char32_t c);
// Which of the scripts whose letters pass for one another's `c` belongs to
// (Latin, Cyrillic, Greek, Armenian, Cherokee, Coptic, in that order), or -1.
int lookalike_script(char32_t c);
// A letter, mark or digit: what a word is made of.
bool is_word_char(char32_t c);

// The confusable skeleton of `c` (UTS #39, as ICU's spoof checker holds
// it): what a reader takes it for, e.g. "a" for the Cyrillic U+0430 and "rn"
// for nothing but "m" itself; empty when `c` is its own skeleton. Listed for
// the code points that are their own canonical decomposition.
std::u32string_view listed_skeleton(char32_t c);
// The skeleton of `text`, code point by code point (a precomposed letter
// stays whole): two texts that read alike have the same one.
std::u32string skeleton(std::string_view text);

struct JudgedChar {
  std::string_view bytes;  // as it came (an invalid sequence decodes to U+FFFD)
  char32_t c;
  bool hidden;
};

// The characters of `text`, each judged in its place: a variation selector
// after a pictograph or a skin-tone modifier (or in a keycap, between its
// base and U+20E3), and a joiner between a pictograph (its modifier or its
// kept selector) and the next pictograph, are drawn as part of the emoji;
// anywhere else ("be" ZWJ "ta", a selector after a letter) they hide or
// change what the person reads.
std::vector<JudgedChar> judged_chars(std::string_view text);

// The name a hidden or odd character is shown by, e.g. "⟨U+202E⟩".
std::string shown_char_name(char32_t c);

// `text` as it is shown: each hidden or odd character by name, and in each word
// (two or more letters, marks or digits) whose letters come from more than
// one look-alike script, the letters outside its main script (the one with
// the most letters; the first met on a tie) by name too. With `keep_lines`,
// line feeds stay line breaks, for blocks that show lines. An invalid
// sequence shows as U+FFFD. Without `keep_lines` the text is a name or a
// title, and a word wholly in a look-alike script other than Latin whose
// every letter reads as plain Latin letters ("аӏрһа" in Cyrillic
// reads "alpha") has its letters shown by name too.
std::string shown_text(std::string_view text, bool keep_lines = false);

// Whether every byte of `text` is printable ASCII, which the rule shows as
// it is.
bool printable_ascii(std::string_view text);

// The same rule walked character by character, without the quick answer for
// printable ASCII (for the test that holds the two to one answer).
std::string shown_text_walked(std::string_view text, bool keep_lines = false);

}  // namespace corvella::common
