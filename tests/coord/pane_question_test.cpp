// The screen rule of whether a pane shows a question, on the screens the
// window's attention list is tested on too (both written from one table by
// tools/gen_question_shapes.mjs): every shape of question x every script's
// question mark x markup and closing marks x menus, with older blocks above
// and the agent's hint lines below.

#include "coord/pane_question.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bj = boost::json;
using corvella::coord::screen_shows_question;

namespace {

bj::array read_corpus() {
  std::ifstream in(CORVELLA_QUESTION_CORPUS, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return bj::parse(text.str()).as_array();
}

}  // namespace

TEST(PaneQuestion, EveryScreenOfTheSharedCorpusIsReadAsTheWindowReadsIt) {
  const bj::array corpus = read_corpus();
  ASSERT_GT(corpus.size(), 0U) << CORVELLA_QUESTION_CORPUS;
  std::vector<std::string> wrong;
  std::size_t questions = 0;
  for (const auto& v : corpus) {
    const auto& c = v.as_object();
    const std::string screen(c.at("screen").as_string());
    const bool want = c.at("question").as_bool();
    questions += want ? 1 : 0;
    if (screen_shows_question(screen) != want && wrong.size() < 20)
      wrong.push_back((want ? "missed: " : "wrongly seen: ") + screen);
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  // Both answers occur, so a rule that says always or never fails.
  EXPECT_GT(questions, 0U);
  EXPECT_LT(questions, corpus.size());
}
