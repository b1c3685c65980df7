// The request reader's edges, driven by a raw loopback client against the
// real listener: what each malformed, oversized, slow or foreign request
// gets back, byte for byte where the reply's shape is fixed.

#include "gateway/http_head.hpp"
#include "served_gateway.hpp"
#include "support/param_name.hpp"

#include <dirent.h>

#include <atomic>
#include <thread>

namespace corvella::gateway {
namespace {

using namespace testing;

// Feeds hand-written bytes to a listener and checks what comes back, from one odd header line up
// to hundreds of connections. Small builders assemble the requests, a table of cases runs against
// one shared gateway, and tests that need their own limits, exact bytes or open sockets start one
// themselves; a few call the head parser and the reply writer directly. The load tests hold
// requests open by waiting for a pane's state and let them go by reporting it, which has to happen
// before the replies are read. The shared authorization line keeps a case from failing for want of
// a token.
const std::string kAuth = "Authorization: Bearer " + std::string(kToken) + "\r\n";

// `bytes` goes out as it stands, so a row can break the protocol in ways that a client library
// would not allow. `name` becomes part of the test's name.
struct Edge {
  std::string name;
  std::string bytes;
  int status;
  std::string message;  // "" when the route's own answer is not looked at
};

// Each header passed in must bring its own line end, because the last "\r\n" here is the blank
// line that ends the head.
std::string get(std::string_view target, std::string_view headers) {
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

// A GET of the tabs whose head (without the blank line) is exactly `size` bytes.
std::string head_of_size(std::size_t size) {
  std::string head = "GET /v1/tabs HTTP/1.1\r\n" + kAuth + "X-Pad: ";
  // `size` must be at least as long as the text so far, since the unsigned subtraction would wrap
  // around otherwise. The closing line breaks are added afterwards and are not counted.
  head += std::string(size - head.size(), 'a');
  return head + "\r\n\r\n";
}

// Adds the token but no length, so a case can leave Content-Length out, repeat it or state a wrong
// one.
std::string post(std::string_view target, std::string_view headers, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\n" + kAuth + std::string(headers) + "\r\n" +
         std::string(body);
}

std::vector<Edge> edges() {
  const std::string json = "Content-Type: application/json\r\n";
  // Exactly 10 bytes, to match the lengths stated below. The empty tab makes the route answer
  // "`tab` is required" at once, which proves that the body got through the reader without
  // starting a wait.
  const std::string wait_body = R"({"tab":""})";
  // "Passes" in a name means that the reader let the request through, not that it succeeded:
  // RepeatedLengthPasses expects the route's own 400. The oversized length is refused on the
  // header alone, as that row sends no body. In SurplusIsDropped, the bytes after the tenth do not
  // reach the JSON parser, which would have refused them.
  std::vector<Edge> t = {
      {"HeadOf16384Passes", head_of_size(16384), 200, ""},
      {"HeadOf16385Is431", head_of_size(16385), 431, "request head too large"},
      {"NoBlankLineIn20000Is431", "GET /v1/tabs HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a'), 431,
       "request head too large"},
      {"Http10Passes", "GET /v1/tabs HTTP/1.0\r\n" + kAuth + "\r\n", 200, ""},
      {"Http2Is505", "GET /v1/tabs HTTP/2\r\n" + kAuth + "\r\n", 505, "only HTTP/1.x is spoken here"},
      {"TwoSpacesIs400", "GET  /v1/tabs HTTP/1.1\r\n" + kAuth + "\r\n", 400, "malformed request line"},
      {"FourPartsIs400", "GET /v1/tabs HTTP/1.1 x\r\n" + kAuth + "\r\n", 400, "malformed request line"},
      {"HeaderWithoutColonIs400", get("/v1/tabs", kAuth + "NoColonHere\r\n"), 400, "malformed header line"},
      {"HeadNotUtf8Is400", get("/v1/tabs", kAuth + "X-Odd: \xff\xfe\r\n"), 400, "request head is not UTF-8"},
      {"OriginNullPasses", get("/v1/tabs", kAuth + "Origin: null\r\n"), 200, ""},
      {"OriginNullUpperPasses", get("/v1/tabs", kAuth + "Origin: NULL\r\n"), 200, ""},
      {"OriginEmptyPasses", get("/v1/tabs", kAuth + "Origin:\r\n"), 200, ""},
      {"OriginOfAPageIs403", get("/v1/tabs", kAuth + "Origin: http://127.0.0.1:8080\r\n"), 403,
       "requests from web pages are not accepted"},
      {"SecondOriginCountsToo", get("/v1/tabs", kAuth + "Origin: null\r\nOrigin: https://a.example\r\n"), 403,
       "requests from web pages are not accepted"},
      {"HostLocalhostWithPortPasses", get("/v1/tabs", kAuth + "Host: LOCALHOST:9625\r\n"), 200, ""},
      {"HostBracketedV6Passes", get("/v1/tabs", kAuth + "Host: [::1]:9625\r\n"), 200, ""},
      {"HostBareV6Is403", get("/v1/tabs", kAuth + "Host: ::1\r\n"), 403,
       "Host must be 127.0.0.1 or localhost"},
      {"HostElsewhereIs403", get("/v1/tabs", kAuth + "Host: attacker.example\r\n"), 403,
       "Host must be 127.0.0.1 or localhost"},
      {"NoHostPasses", get("/v1/tabs", kAuth), 200, ""},
      {"NoHeadersAtAllIs401", "GET /v1/tabs HTTP/1.1\r\n\r\n", 401,
       "missing `Authorization: Bearer <token>` — the token is in Corvella → Settings → 에이전트 조정"},
      {"LowerCaseBearerPasses", get("/v1/tabs", "authorization: bearer " + std::string(kToken) + "\r\n"), 200,
       ""},
      {"BearerAloneIs401Missing", get("/v1/tabs", "Authorization: Bearer\r\n"), 401,
       "missing `Authorization: Bearer <token>` — the token is in Corvella → Settings → 에이전트 조정"},
      {"BasicIs401Missing", get("/v1/tabs", "Authorization: Basic abc\r\n"), 401,
       "missing `Authorization: Bearer <token>` — the token is in Corvella → Settings → 에이전트 조정"},
      {"WrongTokenIs401", get("/v1/tabs", "Authorization: Bearer 0123\r\n"), 401, "wrong token"},
      {"JsonWithCharsetPasses", post("/v1/wait", json + "Content-Length: 10\r\n", wait_body), 400,
       "`tab` is required"},
      {"TextPlainIs415", post("/v1/wait", "Content-Type: text/plain\r\nContent-Length: 10\r\n", wait_body),
       415, "Content-Type must be application/json"},
      {"PostWithoutTypeIs415", post("/v1/wait", "Content-Length: 10\r\n", wait_body), 415,
       "Content-Type must be application/json"},
      {"IdentityEncodingIs411", post("/v1/wait", json + "Transfer-Encoding: identity\r\n", ""), 411,
       "chunked bodies are not supported — send Content-Length"},
      {"ChunkedIs411", post("/v1/wait", json + "Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), 411,
       "chunked bodies are not supported — send Content-Length"},
      {"PostWithoutLengthIs411", post("/v1/wait", json, ""), 411, "Content-Length is required"},
      // Beast refuses a signed length, and two lengths that disagree, as
      // the length's own fault.
      {"PlusSignedLengthIs400", post("/v1/wait", json + "Content-Length: +10\r\n", wait_body), 400,
       "bad Content-Length"},
      {"LettersInLengthIs400", post("/v1/wait", json + "Content-Length: 1x\r\n", wait_body), 400,
       "bad Content-Length"},
      {"DisagreeingLengthsAre400",
       post("/v1/wait", json + "Content-Length: 10\r\nContent-Length: 3\r\n", wait_body), 400,
       "bad Content-Length"},
      {"RepeatedLengthPasses",
       post("/v1/wait", json + "Content-Length: 10\r\nContent-Length: 10\r\n", wait_body), 400,
       "`tab` is required"},
      {"LengthOverAMegabyteIs413", post("/v1/wait", json + "Content-Length: 1048577\r\n", ""), 413,
       "request body over 1 MB"},
      {"SurplusIsDropped", post("/v1/wait", json + "Content-Length: 10\r\n", wait_body + "garbage!!"), 400,
       "`tab` is required"},
      {"OneTrailingSlash", get("/v1/tabs/", kAuth), 200, ""},
      {"TwoTrailingSlashes", get("/v1/tabs//", kAuth), 200, ""},
      {"UpperCaseVIs404", get("/V1/tabs", kAuth), 404, "no such endpoint"},
      {"UnknownPathIs404", get("/v2/tabs", kAuth), 404, "no such endpoint"},
      {"GetOfWaitIs405", get("/v1/wait", kAuth), 405, "method not allowed"},
      {"PostOfTabsIs405", post("/v1/tabs", json + "Content-Length: 0\r\n", ""), 405, "method not allowed"},
      {"LowerCasePostIs405", "post /v1/ask HTTP/1.1\r\n" + kAuth + "Content-Length: 0\r\n\r\n", 405,
       "method not allowed"},
  };
  return t;
}

class Edges : public ::testing::TestWithParam<Edge> {
 protected:
  static void SetUpTestSuite() {
    // One gateway serves all the cases, so a case must not leave anything behind: none adds a pane
    // or changes a setting.
    gw_ = new ServedGateway;
    ASSERT_TRUE(gw_->start().running);
  }
  static void TearDownTestSuite() {
    delete gw_;
    gw_ = nullptr;
  }
  // A plain pointer, so that the gateway is stopped in TearDownTestSuite and not during static
  // destruction at exit.
  static inline ServedGateway* gw_ = nullptr;
};

TEST_P(Edges, GetTheirReply) {
  const auto& e = GetParam();
  const std::string reply = gw_->send(e.bytes);
  EXPECT_EQ(status_of(reply), e.status) << reply;
  // An empty message skips the check; such a row may have a reply without an `error` object, like
  // the list of tabs.
  if (!e.message.empty()) {
    EXPECT_EQ(message_of(reply), e.message) << reply;
  }
  EXPECT_EQ(reply.find("x-should-retry"), std::string::npos) << "only routes that typed set it";
}

// gtest needs a distinct name for each case, so two rows must not share one.
INSTANTIATE_TEST_SUITE_P(Gateway, Edges, ::testing::ValuesIn(edges()),
                         [](const auto& info) { return corvella::testing::param_name(info.param.name); });

TEST(GatewayReplies, HeadsAreExactlyAsSpecified) {
  ServedGateway gw;
  ASSERT_TRUE(gw.start().running);
  // Compares the whole reply, so the order and spelling of the headers count. No pane was added,
  // hence the body "[]" and a length of 2.
  EXPECT_EQ(gw.send(get("/v1/tabs", kAuth)),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n[]");
  const std::string body = R"({"error":{"message":"wrong token","type":"authentication_error"}})";
  // Only the token differs from the request above. The 401 adds WWW-Authenticate, and the 404
  // below must not have it.
  EXPECT_EQ(gw.send(get("/v1/tabs", "Authorization: Bearer nope\r\n")),
            "HTTP/1.1 401 Unauthorized\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "WWW-Authenticate: Bearer\r\n"
                "Connection: close\r\n\r\n" +
                body);
  const std::string nf = gw.send(get("/nowhere", kAuth));
  EXPECT_EQ(nf.find("WWW-Authenticate"), std::string::npos);
  EXPECT_TRUE(nf.starts_with("HTTP/1.1 404 Not Found\r\n")) << nf;
}

TEST(GatewayReplies, UnlistedStatusesReadError) {
  // A status without a phrase of its own still gets a well-formed status line.
  EXPECT_EQ(reason_phrase(418), "Error");
  EXPECT_TRUE(response_bytes(599, boost::json::object{}, true).starts_with("HTTP/1.1 599 Error\r\n"));
  // The last argument adds the retry header. It stands directly before Connection, which the exact
  // reply above shows as the last header.
  EXPECT_NE(
      response_bytes(200, boost::json::object{}, true).find("\r\nx-should-retry: false\r\nConnection: close"),
      std::string::npos);
}

TEST(GatewayReplies, ContentLengthCountsBytes) {
  // The three characters take 2, 3 and 3 bytes in UTF-8, so with the quotes the body is 10 bytes
  // long; counting characters would give 5 and cut the reply short.
  const auto r = response_bytes(200, boost::json::value("é—한"), false);
  EXPECT_NE(r.find("Content-Length: " + std::to_string(body_of(r).size()) + "\r\n"), std::string::npos);
}

TEST(GatewayHead, QueryDecodingAndHeaderOrder) {
  // The input ends without a blank line, as the parser takes the head alone. In the query a
  // repeated key keeps its last value, the empty piece between "&&" is ignored, "+" becomes a
  // space, the invalid "%zz" stays as written, and a key without "=" gets an empty value.
  auto req = parse_http_head(
      "GET /v1/read?tab=a%20b&tab=c&&x=1+2%zz&e HTTP/1.1\r\nX-Dup: 1\r\n"
      "x-dup: 2\r\nX-Mixed:  v  ");
  ASSERT_TRUE(req) << req.error().message;
  EXPECT_EQ(req->path, "/v1/read");
  EXPECT_EQ(req->query.at("tab"), "c");
  EXPECT_EQ(req->query.at("x"), "1 2%zz");
  EXPECT_EQ(req->query.at("e"), "");
  // Both copies of the repeated header are kept, in the order they came, with names in lower case
  // and values trimmed.
  ASSERT_EQ(req->headers.size(), 3u);
  EXPECT_EQ(req->headers[2], (std::pair<std::string, std::string>{"x-mixed", "v"}));
  // The first copy wins here, the opposite of a repeated query key.
  EXPECT_EQ(header(*req, "x-dup"), "1");
  // A lone 0xFF is not valid UTF-8, so the decoder puts the replacement character U+FFFD in its
  // place, which is these three bytes.
  EXPECT_EQ(decode_query("a=%ff").at("a"), "\xef\xbf\xbd");
}

TEST(GatewayHead, AHundredHeadersPassAndOneMoreDoesNot) {
  std::string head = "GET / HTTP/1.1";
  // The line break goes before each header, so the head ends without one and holds exactly 100
  // headers.
  for (int i = 0; i < 100; ++i) head += "\r\nX-" + std::to_string(i) + ": v";
  EXPECT_TRUE(parse_http_head(head));
  // The 101st header is the only change, so the count and not the size is what gets refused.
  const auto over = parse_http_head(head + "\r\nX-last: v");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().status, 431);
  EXPECT_EQ(over.error().message, "too many headers");
}

TEST(GatewayConnections, SilentClosesGetNoReply) {
  ServedGateway gw;
  ASSERT_TRUE(gw.start().running);
  // The client breaks off in the middle of the request. The gateway closes without a word: there
  // is no 400 for the unfinished head and no 408.
  EXPECT_EQ(gw.send("GET /v1/tabs HTTP/1.1\r\nHost: 127", true), "") << "closed mid-head";
  EXPECT_EQ(
      gw.send(post("/v1/wait", "Content-Type: application/json\r\nContent-Length: 10\r\n", "{\"ta"), true),
      "")
      << "closed mid-body";
}

TEST(GatewayConnections, TimeLimitsAreParameters) {
  GatewayLimits limits;
  // Short enough for the test to sit the limits out.
  limits.head_time = std::chrono::milliseconds(300);
  limits.body_time = std::chrono::milliseconds(300);
  ServedGateway gw(limits);
  ASSERT_TRUE(gw.start().running);
  // The three stages at which a client can stall: before the first byte, inside the head, and
  // inside the body. The first two run into the head's limit, the third into the body's.
  for (const std::string& partial :
       {std::string(), std::string("GET /v1/tabs HTTP/1.1\r\n"),
        post("/v1/wait", "Content-Type: application/json\r\nContent-Length: 10\r\n", "{\"ta")}) {
    // Sent without breaking off, so that it is the time limit that ends the request and a reply is
    // still due.
    const std::string reply = gw.send(partial);
    EXPECT_EQ(status_of(reply), 408) << partial;
    EXPECT_EQ(message_of(reply), "the request took too long to arrive");
  }
}

TEST(GatewayConnections, ContinueOnlyWhenTheBodyHasNotCome) {
  ServedGateway gw;
  ASSERT_TRUE(gw.start().running);
  const std::string head =
      "POST /v1/wait HTTP/1.1\r\n" + kAuth +
      "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n";
  const int fd = connect_to(gw.port);
  ASSERT_GE(fd, 0);
  // The head goes out alone, and the body is held back until the interim reply has been read.
  send_all(fd, head);
  std::string interim;
  char c;
  while (interim.size() < 25 && ::recv(fd, &c, 1, 0) == 1) interim.push_back(c);
  // The interim reply is 25 bytes long and is read byte by byte up to that count, so that nothing
  // of the final reply is taken with it.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  send_all(fd, R"({"tab":""})");
  const std::string reply = read_all(fd);
  ::close(fd);
  EXPECT_EQ(status_of(reply), 400) << reply;

  // Head and body go out in one piece. A needless interim reply would show here as a reply that
  // starts with 100.
  const std::string together = gw.send(head + R"({"tab":""})");
  EXPECT_TRUE(together.starts_with("HTTP/1.1 400 ")) << together;
}

TEST(GatewayConnections, AMegabyteBodyPasses) {
  ServedGateway gw;
  ASSERT_TRUE(gw.start().running);
  std::string body = R"({"tab":""})";
  // Spaces after the object are valid JSON, so the body can be filled up to exactly 1048576 bytes,
  // the largest size let in, and still parse.
  body += std::string(1048576 - body.size(), ' ');
  const std::string reply =
      gw.send(post("/v1/wait", "Content-Type: application/json\r\nContent-Length: 1048576\r\n", body));
  EXPECT_EQ(message_of(reply), "`tab` is required") << reply.substr(0, 200);
}

TEST(GatewayConnections, ABodyOverTheBoundSentWholeStillGetsItsAnswer) {
  // The client writes its whole body without waiting for a "100
  // Continue": the refusal reaches it, however much it sends, rather than a
  // reset that would cost it the answer.
  ServedGateway gw;
  ASSERT_TRUE(gw.start().running);
  // One byte over the bound, and 3 MB, where much of the body is still to come when the length is
  // refused.
  for (std::size_t size : {std::size_t(1048577), std::size_t(3 << 20)}) {
    SCOPED_TRACE(size);
    const std::string reply = gw.send(
        post("/v1/wait", "Content-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n",
             std::string(size, ' ')));
    EXPECT_EQ(status_of(reply), 413) << reply.substr(0, 200);
    EXPECT_EQ(message_of(reply), "request body over 1 MB") << reply.substr(0, 200);
  }
}

// The count includes "." and ".." and the descriptor opened for the listing itself, so it means
// something only when compared with another call. It is 0 if the directory cannot be opened.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Requests that wait until the pane starts working: slow routes held in
// their second phase until the test lets them go.
GatewayLimits patient_heads() {
  GatewayLimits l;
  l.head_time = std::chrono::seconds(120);  // idle connections keep their permits through the test
  return l;
}

// Counts the requests that got as far as routing, so a test can tell when a held request has been
// let in. The counter is atomic because the hook runs while the test thread reads it.
struct HeldRequests : ::testing::Test {
  ServedGateway gw{patient_heads()};
  std::atomic<int> routed{0};
  void SetUp() override {
    // Set before the start, so the hook is in place before any request can reach it.
    gw.app->count_feature = [this](std::string_view) { ++routed; };
    ASSERT_TRUE(gw.start().running);
    // The pane begins idle, so a wait for "working" is not met at once and the request stays open.
    gw.add_pane(coord::testing::report("p1", "worker", "idle"));
  }
  // The 600 seconds are there to outlast the test; `release` is what ends the wait.
  static std::string held_wait() {
    return request("POST", "/v1/wait", R"({"tab":"worker","state":"working","timeoutSec":600})");
  }
  // Reports the same pane id with a new state, which meets the condition of all the held waits at
  // once.
  void release() { gw.add_pane(coord::testing::report("p1", "worker", "working")); }
};

TEST(GatewayConnections, AClientOverItsShareIsRefusedWhilePlacesAreFree) {
  GatewayLimits limits = patient_heads();
  // Eight places with four per client. Every connection here comes from the same loopback client,
  // so its share runs out while four places are still free.
  limits.connection_slots = 8;
  limits.connection_slots_per_client = 4;
  ServedGateway gw(limits);
  ASSERT_TRUE(gw.start().running);
  std::vector<int> idle;
  // These send nothing and still count against the share, which makes the next connection the
  // fifth.
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(gw.port));
  const std::string turned_away = gw.send(request("GET", "/v1/tabs"));
  EXPECT_EQ(status_of(turned_away), 503) << turned_away;
  EXPECT_EQ(message_of(turned_away), "too many connections at once");
  ::close(idle.back());
  idle.pop_back();
  // Polled, because the gateway needs a moment to see the closed socket and give the place back.
  EXPECT_TRUE(corvella::testing::eventually([&] {
    return status_of(gw.send(request("GET", "/v1/tabs"))) == 200;
  })) << "a place given back serves again";
  for (int fd : idle) ::close(fd);
}

TEST_F(HeldRequests, A33rdConnectionIsServedAndThe65thRequestGets503) {
  std::vector<int> idle;
  // Fills every place with a connection that has sent nothing.
  for (int i = 0; i < 32; ++i) idle.push_back(connect_to(gw.port));
  // Connections are accepted in the order they came; the 33rd finds every
  // place held by one that has sent nothing, and the oldest makes room.
  const std::string served = gw.send(request("GET", "/v1/tabs"));
  EXPECT_EQ(status_of(served), 200) << served;
  EXPECT_EQ(read_all(idle.front()), "") << "the oldest idle connection is closed unanswered";
  for (int fd : idle) ::close(fd);

  // Each held request is let in before the next connects: a held request
  // no longer holds a connection permit, but one still being read does, and
  // a fast client on a slow machine would otherwise meet the connection
  // limit first. Without an early return, every connection is let go below
  // whatever happens here.
  std::vector<int> held;
  // Taken after the request above, which was counted too, so the loop counts the held ones alone.
  const int routed_before = routed.load();
  for (int i = 0; i < 64; ++i) {
    held.push_back(connect_to(gw.port));
    send_all(held.back(), held_wait());
    if (!corvella::testing::eventually([&] { return routed.load() - routed_before == i + 1; })) {
      // Records the failure without returning, so that the release and the closing below still
      // run.
      ADD_FAILURE() << "held request " << i + 1 << " was not let in";
      break;
    }
  }
  const std::string r = gw.send(request("GET", "/v1/tabs"));
  EXPECT_EQ(status_of(r), 503) << r;
  // This wording tells the limit on running requests from the one on connections, which also
  // answers 503.
  EXPECT_EQ(message_of(r), "too many requests at once");
  // Must come before the replies are read: `read_all` waits for the end of a reply, and a held
  // request has none yet.
  release();
  for (int fd : held) {
    EXPECT_EQ(status_of(read_all(fd)), 200);
    ::close(fd);
  }
}

TEST_F(HeldRequests, TwoHundredClientsEachGetAnAnswer) {
  // Taken with the listener already running, so its own descriptors are part of the baseline.
  const std::size_t before = open_descriptors();
  constexpr int kClients = 200;
  std::atomic<int> sent{0}, ok{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const int fd = connect_to(gw.port);
      if (fd < 0) {
        // A client that could not connect counts as sent as well, or the wait for all 200 below
        // could not be met.
        ++sent;
        ++other;
        return;
      }
      send_all(fd, held_wait());
      // Counted only after the whole request is written, so the release does not come before every
      // client has sent its part.
      ++sent;
      const int status = status_of(read_all(fd));
      ::close(fd);
      (status == 200 ? ok : status == 503 ? busy : other)++;
    });
  }
  // No reply is counted on before this point: the held clients are answered only after the
  // release.
  ASSERT_TRUE(corvella::testing::eventually([&] { return sent.load() == kClients; }));
  release();
  for (auto& t : clients) t.join();
  // Being turned away with 503 is a valid answer under this load; a lost connection or another
  // status is not.
  EXPECT_EQ(other.load(), 0) << ok.load() << " served, " << busy.load() << " turned away";
  EXPECT_EQ(ok.load() + busy.load(), kClients);
  // Polled, since the gateway may close its side shortly after the client has read the reply. A
  // count that stays above the baseline means that a connection left a descriptor open.
  EXPECT_TRUE(corvella::testing::eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace corvella::gateway
