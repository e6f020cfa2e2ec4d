// kestor-hub end to end: the hub in this process, called through cpp-httplib's
// client, raw sockets and headless Chromium, its registers played by the
// emulator on pseudo-terminals behind symlinks named by KESTOR_COM<N>, so
// that a test can unplug a register and put a new one in its place. With
// KESTOR_RELIABILITY_REPORT the load and connection figures go into
// docs/RELIABILITY.md; KESTOR_HUB_CALLS sets the calls of each client of the
// load test (50 by default).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../ReliabilityReport.h"
#include "Hub.h"
#include "KestorEmu.h"
#include "Rpc.h"
#include "Token.h"

namespace kest::hub::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* Token = "test-token-0123456789abcdef";
constexpr const char* ShopOrigin = "https://shop.example";
const std::string RpcPath = "/api/v1/registers/till1/rpc";
const std::string Query = R"({"op":"QueryFirmwareInfo"})";

TJson Json(const httplib::Result& Result) {
    return Result ? TJson::parse(Result->body, nullptr, false) : TJson();
}

// Every answer of a call is ok.
bool AllOk(const httplib::Result& Result) {
    if (!Result || Result->status != 200) return false;
    TJson answers = Json(Result);
    if (!answers.is_array()) answers = TJson::array({answers});
    return std::all_of(answers.begin(), answers.end(),
                       [](const TJson& A) { return A.value("ok", false); });
}

class THubFixture : public ::testing::Test {
protected:
    // Registers "till1" on port 7 and "till2" on port 8, each with an emulator.
    void SetUp() override {
        char folder[] = "/tmp/kestor-hub-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        FFolder = folder;
        THubConfig config;
        config.Port = 0;
        config.Token = Token;
        config.AllowedOrigins = {ShopOrigin};
        config.Limits.QueueWait = QueueWait();
        config.RequestTime = RequestTime();
        // Time-outs for a busy machine: only a call that fails waits them out.
        config.Limits.InternalTimeout = 2000;
        config.Limits.ExternalTimeout = 3000;
        for (int i = 0; i < 2; ++i) {
            // Set before the hub's threads start: setenv races getenv.
            setenv(("KESTOR_COM" + std::to_string(7 + i)).c_str(), Link(i).c_str(), 1);
            config.Registers.push_back({"till" + std::to_string(i + 1), 7 + i, {}, {}});
            Plug(i);
        }
        FHub = std::make_unique<THub>(config);
        FPort = FHub->Bind();
        FThread = std::thread([this] { FHub->Run(); });
    }
    virtual std::chrono::milliseconds QueueWait() const { return 5s; }
    virtual std::chrono::milliseconds RequestTime() const { return 10s; }

    void TearDown() override {
        if (FHub) FHub->Stop();
        if (FThread.joinable()) FThread.join();
        FHub.reset();
        FEmulators = {};
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    std::filesystem::path Link(int Index) const {
        return FFolder / ("com" + std::to_string(Index + 1));
    }
    emu::TEmulator& Emulator(int Index) { return *FEmulators.at(Index); }

    // A new register behind the link of Index, in place of any before it.
    void Plug(int Index, emu::TConfig Config = {}) {
        FEmulators[Index] = std::make_unique<emu::TEmulator>(std::move(Config));
        std::error_code ignored;
        std::filesystem::remove(Link(Index), ignored);
        std::filesystem::create_symlink(FEmulators[Index]->DevicePath(), Link(Index));
    }
    // Gone with its link too: its terminal's number may serve another test next.
    void Unplug(int Index) {
        FEmulators.at(Index).reset();
        std::filesystem::remove(Link(Index));
    }

    std::unique_ptr<httplib::Client> Client() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", FPort);
        client->set_read_timeout(5, 0);
        return client;
    }
    static httplib::Headers Auth(httplib::Headers More = {}) {
        More.emplace("Authorization", std::string("Bearer ") + Token);
        return More;
    }
    httplib::Result Rpc(const std::string& Register, const std::string& Body,
                        const httplib::Headers& Headers = Auth()) const {
        return Client()->Post(("/api/v1/registers/" + Register + "/rpc").c_str(), Headers, Body,
                              "application/json");
    }

    // Opens till1, then makes Call in the background, its register sending
    // Acks acknowledgements 50 ms apart (-1: for ever) before it answers, and
    // returns once the call has reached the register, which had received
    // FBefore frames until then.
    template <class TCall>
    auto Busy(int Acks, TCall Call) {
        EXPECT_TRUE(AllOk(Rpc("till1", R"({"op": "TestConnection"})")));
        FBefore = Emulator(0).RequestCount();
        Emulator(0).SetAcks(Acks, 50ms);
        auto call = std::async(std::launch::async, std::move(Call));
        EXPECT_TRUE(Emulator(0).WaitForRequests(FBefore + 1, 5s));
        return call;
    }

    int FPort = 0;
    std::size_t FBefore = 0;

private:
    std::filesystem::path FFolder;
    std::array<std::unique_ptr<emu::TEmulator>, 2> FEmulators;
    std::unique_ptr<THub> FHub;
    std::thread FThread;
};

double Ms(TClock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

std::string Figure(double Value, const char* Unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", Value, Unit);
    return text;
}

std::string N(long long Value) {
    return std::to_string(Value);
}

void Report(const std::string& Name, const std::string& Value) {
    kest::test::TReport::Get().Set("hub-load", "figure", Name, "value", Value);
}

// What an emulator prints, collected as it comes.
struct TTape {
    emu::TConfig Into(emu::TConfig Config) {
        Config.Tape = [this](std::string_view Printed) { std::lock_guard{Lock}, Text += Printed; };
        return Config;
    }
    std::size_t Count(const std::string& What) {
        std::lock_guard guard(Lock);
        std::size_t count = 0;
        for (auto at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
            ++count;
        return count;
    }
    std::mutex Lock;
    std::string Text;
};

const std::string ReceiptBatch = R"([{"op": "OpenReceipt", "args": ["motSale"]},
    {"op": "AddReceiptItem", "args": ["Хлеб", "10.00", false, 1, 1, 0, 1000, 3, 0, ""]},
    {"op": "CloseReceipt", "args": ["", "mptCash", "100.00", "0.00", "", 0, "moiNumber"]}])";

TEST(HubSettings, RegistersAddressesOriginsAndTheToken) {
    const std::tuple<const char*, std::string, int, std::optional<int>, std::optional<std::string>>
        good[] = {{"till1=1", "till1", 1, {}, {}},
                  {"Shop_2-b=24,19200", "Shop_2-b", 24, 19200, {}},
                  {"t=3,,1234", "t", 3, {}, "1234"}};
    for (const auto& [text, name, port, baud, password] : good) {
        const TRegisterConfig config = ParseRegister(text);
        EXPECT_EQ(std::tie(config.Name, config.PortNum, config.BaudRate, config.Password),
                  std::tie(name, port, baud, password))
            << text;
    }
    for (const char* bad : {"till1", "=1", "till 1=1", "t/1=1", "t=", "t=x", "t=1,fast",
                            "t=1,9600,1,2", "abcdefghijklmnopqrstuvwxyz0123456=1"})
        EXPECT_THROW(ParseRegister(bad), std::invalid_argument) << bad;
    std::string host;
    int port = 0;
    ParseListen("[::1]:80", host, port);
    EXPECT_EQ(host + ":" + std::to_string(port), "::1:80");
    for (const char* bad : {"9850", ":9850", "localhost:", "h:70000", "h:-1", "h:80x"})
        EXPECT_THROW(ParseListen(bad, host, port), std::invalid_argument) << bad;
    EXPECT_EQ(CheckOrigin("HTTPS://Shop.Example:8443"), "https://shop.example:8443");
    for (const char* bad :
         {"*", "null", "shop.example", "https://", "https://shop.example/", "ftp://shop.example"})
        EXPECT_THROW(CheckOrigin(bad), std::invalid_argument) << bad;
    // Each register has a name and a port of its own, and a rate the driver takes.
    for (const char* second : {"a=2", "b=1", ""}) {
        THubConfig config;
        config.Registers = {ParseRegister(*second ? "a=1" : "a=1,1234")};
        if (*second) config.Registers.push_back(ParseRegister(second));
        EXPECT_THROW(THub{config}, std::invalid_argument) << second;
    }

    // The token: made once, private to its user, never taken short or shared.
    char folder[] = "/tmp/kestor-token-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path path = std::filesystem::path(folder) / "kestor" / "hub-token";
    bool created = false;
    const std::string token = LoadOrCreateToken(path, created);
    EXPECT_TRUE(created && token.size() == 64 &&
                token.find_first_not_of("0123456789abcdef") == token.npos)
        << token;
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(LoadOrCreateToken(path, created), token);
    EXPECT_FALSE(created);
    EXPECT_NE(LoadOrCreateToken(std::filesystem::path(folder) / "other", created), token);
    chmod(path.c_str(), 0644);  // readable by others: refused
    EXPECT_THROW(LoadOrCreateToken(path, created), std::runtime_error);
    chmod(path.c_str(), 0600);
    if (chown(path.c_str(), 65534, 65534) == 0) {  // another user's (only root may give it)
        EXPECT_THROW(LoadOrCreateToken(path, created), std::runtime_error);
        ASSERT_EQ(chown(path.c_str(), geteuid(), getegid()), 0);
    }
    std::ofstream(path) << "short\n";
    EXPECT_THROW(LoadOrCreateToken(path, created), std::runtime_error);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(SameToken(token, token));
    for (const std::string& other : {token.substr(0, 63), token + "0", std::string(),
                                     token.substr(0, 63) + (token[63] == '0' ? "1" : "0")})
        EXPECT_FALSE(SameToken(other, token)) << other;
}

// Every refusal: its status and a JSON reason, never a 500, and nothing of it
// reaches a register.
TEST_F(THubFixture, RefusalsHaveTheirStatusAndAReason) {
    const auto expect = [&](int Status, const std::string& Method, const std::string& Path,
                            const std::string& Body, const httplib::Headers& Headers) {
        SCOPED_TRACE(Method + " " + Path + " " + Body.substr(0, 60));
        auto client = Client();
        const httplib::Result result =
            Method == "GET"       ? client->Get(Path.c_str(), Headers)
            : Method == "OPTIONS" ? client->Options(Path.c_str(), Headers)
                                  : client->Post(Path.c_str(), Headers, Body, "text/plain");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_TRUE(result->status == Status && Json(result)["error"].is_string() &&
                    result->get_header_value("Content-Type") == "application/json; charset=utf-8")
            << result->status << " " << result->body;
    };
    const std::string list = "/api/v1/registers", evil = "https://evil.example";
    expect(401, "GET", list, "", {});
    expect(401, "GET", list, "", {{"Authorization", "Bearer test-token-0123456789abcdeX"}});
    expect(401, "GET", list, "", {{"Authorization", "Bearer test-token"}});  // cut short
    expect(401, "GET", list, "", {{"Authorization", Token}});                // not a bearer
    expect(401, "GET", "/metrics", "", {});
    expect(403, "GET", list, "", Auth({{"Origin", evil}}));
    expect(403, "OPTIONS", RpcPath, "", {{"Origin", evil}});
    // A name rebound to this machine.
    expect(403, "POST", RpcPath, "{}",
           Auth({{"Origin", "http://evil.example:9850"}, {"Host", "evil.example:9850"}}));
    expect(404, "POST", "/api/v1/registers/till9/rpc", "{}", Auth());
    EXPECT_NE(Client()->Get("/api/v2/x", Auth())->body.find("no such resource"), std::string::npos);
    for (const std::string& body :
         {std::string("{\"op\":"), std::string("{\"get\":\"ErrCode\"}\0", 18), std::string("42"),
          std::string("[]"), std::string(65, '[') + std::string(65, ']')})
        expect(400, "POST", RpcPath, body, Auth());
    expect(400, "POST", RpcPath, R"({"get":"ErrCode"})", Auth({{"Idempotency-Key", "a b"}}));
    // The hub's settings, refused before any step runs.
    for (const char* body : {R"([{"get": "ErrCode"}, {"set": "PortNum", "value": 8}])",
                             R"({"op": "SetPassword", "args": ["0000"]})",
                             R"({"set": "InternalTimeout", "value": 600000})",
                             R"({"set": "ExternalTimeout", "value": 0})"})
        expect(403, "POST", RpcPath, body, Auth());
    expect(413, "POST", RpcPath, std::string(RpcMaxRequestBytes + 1, ' '), Auth());
    EXPECT_TRUE(Emulator(0).Received().empty());
}

TEST_F(THubFixture, AnswersAsKestorctlAndServesAllowedOrigins) {
    // A batch stops at its failing step; each answer is kestorctl's, its id
    // as written, one too large for an integer too.
    auto result = Rpc("till1", R"([{"op": "TestConnection", "id": 18446744073709551616},
        {"get": "ModelName"}, {"op": "QueryTax", "args": [9], "id": "tax"}, {"get": "ModelName"}])");
    ASSERT_TRUE(result && result->status == 200);
    EXPECT_TRUE(result->body.starts_with(
        R"([{"id":18446744073709551616,"ok":true,"result":null,"ErrCode":0,"ErrCodeEx":0,)"
        R"("ErrMessage":"Нет ошибки"},{"ok":true,"result":"КЕСТОР-207.1Ф"},{"id":"tax",)"
        R"("ok":false,"result":null,"exception":"EKestInvalidArg",)"))
        << result->body;
    EXPECT_EQ(Json(result).size(), 3u);
    // A malformed step is answered as kestorctl answers the line.
    EXPECT_EQ(Rpc("till1", R"([{"get": "ErrCode"}, {"op": "NoSuchOperation"}, 7])")->body,
              R"([{"ok":true,"result":14},)"
              R"({"ok":false,"error":"unknown operation \"NoSuchOperation\""}])");

    // The state list shows what the calls left; till2 is not used yet.
    const TJson list = Json(Client()->Get("/api/v1/registers", Auth()))["registers"];
    const TJson till1 = TJson::parse(
        R"({"name": "till1", "ConnState": "mcsIdle", "EcrModel": "mem207_1F", "ErrCode": 14})");
    for (const auto& [key, value] : till1.items())
        EXPECT_EQ(list[0][key], value) << key;
    EXPECT_EQ(list[1]["ConnState"], "mcsNone");

    // An allowed origin gets its preflight and its answers marked for it (the
    // status page calls from the hub's own origin: the browser test).
    auto preflight =
        Client()->Options(RpcPath.c_str(), {{"Origin", ShopOrigin},
                                            {"Access-Control-Request-Method", "POST"},
                                            {"Access-Control-Request-Headers", "authorization"},
                                            {"Access-Control-Request-Private-Network", "true"}});
    ASSERT_TRUE(preflight && preflight->status == 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), ShopOrigin);
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Idempotency-Key"),
              std::string::npos);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Private-Network"), "true");
    result = Rpc("till1", R"({"get": "SerialNumber"})", Auth({{"Origin", ShopOrigin}}));
    ASSERT_TRUE(AllOk(result));
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), ShopOrigin);
}

// An X and a Z report that libstdc++'s 64-bit string hash cannot tell apart.
// The hash takes the text 8 bytes at a time, state = (state ^ f(block)) * M,
// with f invertible: the Z's "id" gets one free block and one solved to bring
// the state to the X's, tried until the solved one is printable.
std::pair<std::string, std::string> CollidingReports() {
    constexpr uint64_t M = 0xc6a4a7935bd1e995ULL;
    uint64_t inverse = M;  // M * inverse == 1, by Newton's iteration
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - M * inverse;
    const auto mix = [](uint64_t V) { return V ^ (V >> 47); };  // its own inverse
    const auto f = [&](const std::string& Block) {
        uint64_t v;
        std::memcpy(&v, Block.data(), 8);
        return mix(v * M) * M;
    };
    const auto state = [&](const std::string& Text, std::size_t Length) {
        uint64_t h = 0xc70f6907ULL ^ (Length * M);
        for (std::size_t at = 0; at + 8 <= Text.size(); at += 8)
            h = (h ^ f(Text.substr(at, 8))) * M;
        return h;
    };
    const std::string x = R"({"op":"XReport","id":"0123456789abcdefgh"})";  // 3 + 2 blocks + 2
    const uint64_t target = state(x.substr(0, 40), x.size()) * inverse;
    std::string z = R"({"op":"ZReport","id":"01)";
    const uint64_t start = state(z, x.size());
    for (uint64_t seed = 1;; ++seed) {
        std::string free = "AAAAAAAA";
        for (uint64_t rest = seed, i = 0; rest > 0; rest /= 26, ++i)
            free[i] = static_cast<char>('A' + rest % 26);
        const uint64_t needed = ((start ^ f(free)) * M) ^ target;  // f of the solved block
        const uint64_t solved = mix(needed * inverse) * inverse;
        std::string block(8, ' ');
        std::memcpy(block.data(), &solved, 8);
        if (std::all_of(block.begin(), block.end(),
                        [](char C) { return C >= ' ' && C <= '~' && C != '"' && C != '\\'; }))
            return {x, z + free + block + R"("})"};
    }
}

// A retry with the key of an earlier call never reaches the register, also
// while that call still runs; the key belongs to that request.
// /metrics: what the calls did and what the registers last told, in a text
// Prometheus' own parser takes, read from each register at most once per
// interval.
TEST_F(THubFixture, MetricsTellWhatTheCallsDidAndReadTheRegisterSparingly) {
    Plug(0, {.Model = mem207_1K});
    ASSERT_TRUE(AllOk(Rpc("till1", ReceiptBatch)));
    ASSERT_TRUE(Rpc("till1", R"({"op": "QueryTax", "args": [9]})"));
    ASSERT_TRUE(Rpc("till1", R"({"set": "PortNum", "value": 8})"));
    const std::size_t requests = Emulator(0).RequestCount();
    const auto scrape = [&] {
        const auto result = Client()->Get("/metrics", Auth());
        EXPECT_TRUE(
            result && result->status == 200 &&
            result->get_header_value("Content-Type").starts_with("text/plain; version=0.0.4"));
        std::map<std::string, double> samples;
        std::istringstream lines(result ? result->body : "");
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("#"))
                samples[line.substr(0, line.rfind(' '))] = std::stod(line.substr(line.rfind(' ')));
        return std::pair(samples, result ? result->body : "");
    };
    const auto [samples, text] = scrape();
    // One status query to each register, the second one opened for it.
    EXPECT_EQ(Emulator(0).RequestCount(), requests + 1);
    const std::map<std::string, double> expected{
        {R"(kestor_register_calls_total{register="till1",result="ok"})", 1},
        {R"(kestor_register_calls_total{register="till1",result="failed"})", 1},
        {R"(kestor_register_calls_total{register="till1",result="refused"})", 1},
        {R"(kestor_register_calls_total{register="till2",result="ok"})", 0},
        {R"(kestor_register_call_duration_seconds_count{register="till1"})", 3},
        {R"(kestor_register_call_duration_seconds_bucket{register="till1",le="+Inf"})", 3},
        {R"(kestor_register_documents_printed_total{register="till1",operation="CloseReceipt"})",
         1},
        {R"(kestor_register_connected{register="till1"})", 1},
        {R"(kestor_register_connected{register="till2"})", 1},
        {R"(kestor_register_answering{register="till1"})", 1},
        {R"(kestor_register_last_error_code{register="till1"})", 0},
        {R"(kestor_register_shift_open{register="till1"})", 1},
        {R"(kestor_register_shift_open{register="till2"})", 0}};
    for (const auto& [series, value] : expected)
        EXPECT_EQ(samples.count(series) ? samples.at(series) : -1, value) << series;
    for (const char* series :
         {R"(kestor_register_shift_open_seconds{register="till1"})",
          R"(kestor_register_fiscal_memory_records_remaining{register="till1"})"})
        EXPECT_GE(samples.count(series) ? samples.at(series) : -1, 0) << series;
    EXPECT_FALSE(samples.count(R"(kestor_register_shift_open_seconds{register="till2"})"));
    // Debian's prometheus package brings its parser and linter.
    if (std::system("command -v promtool > /dev/null") == 0) {
        FILE* promtool = popen("promtool check metrics", "w");
        ASSERT_NE(promtool, nullptr);
        fwrite(text.data(), 1, text.size(), promtool);
        EXPECT_EQ(pclose(promtool), 0) << text;
    }
    // Within the interval a scrape reads what the last one found.
    scrape();
    EXPECT_EQ(Emulator(0).RequestCount(), requests + 1);
}

TEST_F(THubFixture, IdempotencyKeyRunsACallOnce) {
    const std::string body = R"({"op": "QueryFirmwareInfo", "id": 1})";
    const auto key = [](const char* Key) { return Auth({{"Idempotency-Key", Key}}); };
    auto first = Busy(4, [&] { return Rpc("till1", body, key("k1")); });
    const auto retry = Rpc("till1", body, key("k1"));  // while it runs
    const auto original = first.get();
    const auto again = Rpc("till1", body, key("k1"));  // after it ran
    ASSERT_TRUE(AllOk(original));
    for (const auto* replay : {&retry, &again}) {
        ASSERT_TRUE(*replay);
        EXPECT_EQ((*replay)->body, original->body);
        EXPECT_EQ((*replay)->get_header_value("Idempotent-Replayed"), "true");
    }
    EXPECT_EQ(Rpc("till1", R"({"op": "TestConnection"})", key("k1"))->status, 422);
    EXPECT_EQ(Rpc("till1", body, key("k2"))->status, 200);
    EXPECT_EQ(Emulator(0).RequestCount(), FBefore + 2);
    // Nor can a request made to hash alike pass for the one the key ran.
    const auto [xReport, zReport] = CollidingReports();
    ASSERT_EQ(std::hash<std::string>{}(xReport), std::hash<std::string>{}(zReport));
    EXPECT_EQ(Rpc("till1", xReport, key("k3"))->status, 200);
    EXPECT_EQ(Rpc("till1", zReport, key("k3"))->status, 422);
}

class THubShortWait : public THubFixture {
protected:
    std::chrono::milliseconds QueueWait() const override { return 100ms; }
};

TEST_F(THubShortWait, BusyPastTheWaitIsAConflictAndOthersGoOn) {
    auto slow = Busy(6, [this] { return AllOk(Rpc("till1", Query)); });
    const auto busy = Rpc("till1", R"({"op": "TestConnection"})");
    EXPECT_TRUE(busy && busy->status == 409 && busy->body.find("busy") != std::string::npos);
    EXPECT_TRUE(AllOk(Rpc("till2", R"({"op": "TestConnection"})")));  // not held up
    EXPECT_TRUE(slow.get());
}

TEST_F(THubFixture, EventsFollowTheConnectionAndStatus) {
    std::mutex lock;
    std::condition_variable arrived;
    std::string text;
    const auto seen = [&text](const char* Event) { return text.find(Event) != std::string::npos; };
    auto reader = std::async(std::launch::async, [&] {
        Client()->Get("/api/v1/registers/till1/events", Auth(),
                      [&](const char* Data, std::size_t Size) {
                          const std::lock_guard guard(lock);
                          text.append(Data, Size);
                          arrived.notify_all();
                          return !seen("event: status");
                      });
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 5s, [&] { return seen("event: register"); }));
    EXPECT_TRUE(seen(R"("ConnState":"mcsNone")")) << text;
    // The first call opens the register: its state and status words change.
    guard.unlock();
    ASSERT_TRUE(AllOk(Rpc("till1", R"({"get": "Connected"})")));
    guard.lock();
    ASSERT_TRUE(arrived.wait_for(guard, 5s, [&] { return seen("event: status"); })) << text;
    EXPECT_TRUE(seen("event: conn\ndata: {\"ConnState\":\"mcsIdle\",\"Connected\":true}")) << text;
    EXPECT_TRUE(seen(R"("DocStatus":"mdsClosed")")) << text;
    guard.unlock();
    EXPECT_EQ(reader.wait_for(5s), std::future_status::ready);
}

// A register unplugged mid-call: that call gets the driver's error, calls
// while it is away are refused, and the first call after a register is back
// on the same path works. A client's Close is kept: the hub opens the
// register again only when a client does.
TEST_F(THubFixture, UnpluggedRegisterIsOpenedAfreshWhenBack) {
    auto call = Busy(20, [this] { return Json(Rpc("till1", Query)); });
    Unplug(0);
    const TJson cut = call.get();
    EXPECT_EQ(cut["ok"], false) << cut;
    EXPECT_EQ(cut["ErrCode"], TKestorFPrt::ErrSystem) << cut;
    const auto away = Rpc("till1", R"({"get": "ModelName"})");
    ASSERT_TRUE(away && away->status == 502);
    EXPECT_EQ(Json(away)["open"]["ok"], false) << away->body;
    Plug(0);
    EXPECT_EQ(Rpc("till1", R"([{"op": "TestConnection"}, {"get": "Connected"}])")->body,
              R"([{"ok":true,"result":null,"ErrCode":0,"ErrCodeEx":0,"ErrMessage":"Нет ошибки"},)"
              R"({"ok":true,"result":true}])");

    EXPECT_TRUE(AllOk(Rpc("till1", R"({"op": "Close"})")));
    EXPECT_EQ(Json(Rpc("till1", Query))["exception"], "EKestConnClosed");
    EXPECT_EQ(Json(Rpc("till1", R"([{"op": "Open"}, {"get": "Connected"}])"))[1]["result"], true);
}

// A client's time-out is its own call's, and a hub asked to stop ends at once
// a call that waits on a register that never answers, not at that time-out.
TEST_F(THubFixture, TimeOutsHoldForTheirCallAndAStopAbortsIt) {
    const std::string longWait = R"({"set": "ExternalTimeout", "value": 20000})";
    EXPECT_EQ(Json(Rpc("till1", "[" + longWait + R"(, {"get": "ExternalTimeout"}])"))[1]["result"],
              20000);
    EXPECT_EQ(Json(Rpc("till1", R"({"get": "ExternalTimeout"})"))["result"], 3000);
    auto stuck = Busy(-1, [&] { return Json(Rpc("till1", "[" + longWait + "," + Query + "]")); });
    const auto start = TClock::now();
    TearDown();  // the hub stops as on SIGTERM
    EXPECT_LT(TClock::now() - start, 10s);
    EXPECT_EQ(stuck.get()[1]["exception"], "EKestRequestAborted");
}

// -- Load and abuse

// Clients at once on one register: each call runs once, as the register's own
// counts of the frames it received and the documents it printed show, while
// requests the hub refuses reach no register.
using THubLoad = THubFixture;

TEST_F(THubLoad, ClientsAtOnceEachCallRunsOnceAndAttacksReachNothing) {
    constexpr int Clients = 8;  // every tenth call of a client is a receipt, sent twice
    const char* setting = std::getenv("KESTOR_HUB_CALLS");
    const int calls = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 50;
    TTape tape;
    Plug(0, tape.Into({.Model = mem207_1K}));
    const auto lastDoc = [&] {
        return Json(Rpc("till1", R"([{"op": "QueryLastDocInfo"}, {"get": "LastDocNumber"}])"))[1]
            .value("result", -1);
    };
    const std::string paperEnd(40, '-');
    const int number = lastDoc();
    const std::size_t frames = Emulator(0).RequestCount(), documents = tape.Count(paperEnd);
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<int> failures = 0, receipts = 0, queries = 0, replayed = 0;
    const auto client = [&](int Index) {
        auto http = Client();
        http->set_keep_alive(true);
        for (int call = 0; call < calls; ++call) {
            const bool receipt = call % 10 == 9;
            const auto headers =
                receipt ? Auth({{"Idempotency-Key", N(Index * calls + call)}}) : Auth();
            const std::string& body = receipt ? ReceiptBatch : Query;
            const auto start = TClock::now();
            const auto result = http->Post(RpcPath, headers, body, "application/json");
            const bool ok = AllOk(result);
            std::lock_guard{lock}, latencies.push_back(Ms(TClock::now() - start));
            failures += !ok;
            (receipt ? receipts : queries) += ok;
            if (!ok || !receipt) continue;
            // The client never saw the answer, say: the hub answers from its memory.
            const auto again = http->Post(RpcPath, headers, body, "application/json");
            replayed += again && again->body == result->body &&
                        again->get_header_value("Idempotent-Replayed") == "true";
        }
    };
    // Meanwhile, calls the hub must refuse, over and over.
    const std::vector<std::tuple<const char*, int, std::string, httplib::Headers>> attacks = {
        {"no token", 401, Query, {}},
        {"too large", 413, std::string(RpcMaxRequestBytes + 1, ' '), Auth()}};
    std::map<std::string, int> refused, wrong;
    std::atomic<bool> done = false;
    auto attacker = std::async(std::launch::async, [&] {
        for (auto http = Client(); !done;)
            for (const auto& [what, status, body, headers] : attacks) {
                const auto result = http->Post(RpcPath, headers, body, "application/json");
                ++(result && result->status == status ? refused : wrong)[what];
            }
    });
    const auto start = TClock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i)
        threads.emplace_back(client, i);
    for (auto& t : threads)
        t.join();
    const double wall = Ms(TClock::now() - start);
    done = true;
    attacker.get();

    // A query is one frame, a receipt two (its last document's number, then
    // the receipt): nothing more reached the register, nothing less.
    const std::size_t received = Emulator(0).RequestCount() - frames;
    const std::size_t printed = tape.Count(paperEnd) - documents;
    const int numbered = lastDoc() - number;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(replayed, receipts);
    EXPECT_EQ(received, static_cast<std::size_t>(Clients * calls + receipts));
    EXPECT_EQ(printed, static_cast<std::size_t>(receipts));
    EXPECT_EQ(numbered, receipts);
    EXPECT_TRUE(wrong.empty());
    std::string refusals = "frames sent: 0";
    for (const auto& [what, status, body, headers] : attacks) {
        EXPECT_GT(refused[what], 0) << what;
        refusals += ", " + std::string(what) + " " + N(status) + " ×" + N(refused[what]);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double P) {
        return Figure(latencies[static_cast<std::size_t>(P * (latencies.size() - 1))], "ms");
    };
    Report("clients × calls (failed)", N(Clients) + " × " + N(calls) + " (" + N(failures) + ")");
    Report("throughput; latency p50 / p90 / p99 / max",
           Figure((queries + receipts) * 1000.0 / wall, "calls/s") + "; " + percentile(0.5) +
               " / " + percentile(0.9) + " / " + percentile(0.99) + " / " + percentile(1));
    Report(
        "receipts (each sent twice): frames received, documents printed and numbered, "
        "retries answered from the hub's memory",
        N(receipts) + ": " + N(received) + " for " + N(queries + 2 * receipts) + " calls, " +
            N(printed) + ", " + N(numbered) + ", " + N(replayed));
    Report("refused meanwhile", refusals);
}

// A blocking socket connected to the hub within 5 s.
int Connect(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{.sin_family = AF_INET,
                        .sin_port = htons(static_cast<uint16_t>(Port)),
                        .sin_addr = {htonl(INADDR_LOOPBACK)},
                        .sin_zero = {}};
    pollfd ready{fd, POLLOUT, 0};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || ::poll(&ready, 1, 5000) != 1))
        ADD_FAILURE() << "cannot connect";
    fcntl(fd, F_SETFL, 0);
    return fd;
}

// As many clients as the hub has server threads, each sending its request a
// byte a second, and many more that send nothing: each slow one is cut off at
// the request time, and a call meanwhile waits for that at most.
class THubSlowClients : public THubFixture {
protected:
    std::chrono::milliseconds RequestTime() const override { return 1s; }
};

TEST_F(THubSlowClients, AreCutOffAndHoldNoCall) {
    constexpr int Slow = 48, Idle = 150;  // the hub's server threads: event streams and calls
    ASSERT_TRUE(AllOk(Rpc("till1", R"({"op": "TestConnection"})")));
    const std::size_t frames = Emulator(0).RequestCount();
    const std::string request = "POST " + RpcPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Authorization: Bearer " + Token +
                                "\r\nContent-Length: 26\r\n\r\n" + Query;
    const auto first = TClock::now();  // before any connects: a bound under load too
    std::vector<pollfd> sockets(Slow);
    for (pollfd& socket : sockets)
        socket = {Connect(FPort), POLLIN, 0};
    std::vector<int> idle(Idle);
    for (int& fd : idle)
        fd = Connect(FPort);
    // A byte a second from each until the hub closes it: ms from the first byte to the cut.
    std::vector<double> cut(Slow, -1);
    auto trickle = std::async(std::launch::async, [&] {
        for (std::size_t at = 0; std::count(cut.begin(), cut.end(), -1) > 0 && at < 20; ++at) {
            for (int i = 0; i < Slow; ++i)
                if (cut[i] < 0 && at < request.size())
                    ::send(sockets[i].fd, &request[at], 1, MSG_NOSIGNAL);
            for (const auto next = first + (at + 1) * 1s; TClock::now() < next;) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now());
                if (::poll(sockets.data(), sockets.size(), std::max<int>(wait.count(), 0)) <= 0)
                    continue;
                for (int i = 0; i < Slow; ++i) {
                    char buf[256];
                    if (cut[i] >= 0 || !sockets[i].revents) continue;
                    const ssize_t n = ::recv(sockets[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
                    cut[i] = Ms(TClock::now() - first);
                    sockets[i].events = 0;
                }
            }
        }
    });
    const auto callStart = TClock::now();
    const bool answered = AllOk(Rpc("till1", Query));
    const double callMs = Ms(TClock::now() - callStart);
    trickle.get();
    for (const pollfd& socket : sockets)
        ::close(socket.fd);
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(answered && callMs < 5000) << callMs;
    const double soonest = *std::min_element(cut.begin(), cut.end());
    const double last = *std::max_element(cut.begin(), cut.end());
    EXPECT_TRUE(soonest >= 950 && last < 10000) << soonest << " to " << last;
    // Of all those requests only the call's frame reached the register.
    EXPECT_EQ(Emulator(0).RequestCount(), frames + 1);
    Report("slow clients (" + N(Slow) + ", one byte a second, request time 1 s; " + N(Idle) +
               " more that send nothing)",
           "all cut off, " + Figure(soonest, "ms") + " to " + Figure(last, "ms") +
               " after their first byte; a call meanwhile answered in " + Figure(callMs, "ms") +
               "; frames sent: 0");
}

// The process's peak resident memory since the last reset, in MiB.
double PeakMiB(bool Reset) {
    if (Reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// Each request on a connection of its own: the statuses of the answers, and
// how many frames reached the register. Every request is framed once, bounded
// while it is read, and nothing a refused one carries reaches a register.
using THubConnections = THubFixture;

TEST_F(THubConnections, RequestsAreFramedOnceAndBoundedWhileRead) {
    ASSERT_TRUE(AllOk(Rpc("till1", R"({"op": "TestConnection"})")));
    const auto post = [](const std::string& Headers, const std::string& Body) {
        return "POST " + RpcPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Headers +
               "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    };
    const std::string auth = std::string("Authorization: Bearer ") + Token + "\r\n";
    const std::string chunked = "POST " + RpcPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(0x10000, ' ');
    // Sends Start, Repeat Times over, End, as fast as the hub takes them
    // (until it closes), and reads the answers' statuses until it closes.
    const auto expect = [&](const char* What, const std::string& Statuses, std::size_t Frames,
                            const std::string& Start, const std::string& Repeat = "",
                            std::size_t Times = 0, const std::string& End = "") {
        const std::size_t before = Emulator(0).RequestCount();
        const double peak = PeakMiB(true);
        const auto start = TClock::now();
        const int fd = Connect(FPort);
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::size_t sent = 0;
        auto writer = std::async(std::launch::async, [&] {
            for (std::size_t piece = 0; piece <= Times + 1; ++piece) {
                const std::string& data = piece == 0 ? Start : piece <= Times ? Repeat : End;
                for (std::size_t at = 0; at < data.size();) {
                    const ssize_t n = ::send(fd, &data[at], data.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) return;  // closed: its answer still to read
                    at += n, sent += n;
                }
            }
            ::shutdown(fd, SHUT_WR);
        });
        std::string received, got;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            received.append(buf, static_cast<std::size_t>(n));
        ::shutdown(fd, SHUT_RDWR);  // ends a writer the hub stopped reading
        writer.get();
        ::close(fd);
        const double took = Ms(TClock::now() - start);
        for (auto i = received.find("HTTP/1.1 "); i != std::string::npos;
             i = received.find("HTTP/1.1 ", i + 1))
            got += (got.empty() ? "" : " ") + received.substr(i + 9, 3);
        EXPECT_EQ(got, Statuses) << What;
        EXPECT_EQ(Emulator(0).RequestCount() - before, Frames) << What;
        if (Times == 0) return;
        // The client stops at the refusal: what it sent is what the hub took
        // and the system's buffers held.
        EXPECT_LT(sent, 16u << 20) << What;
        Report(std::string("client sending ") + What,
               Statuses + " after " + Figure(sent / 1048576.0, "MiB") + " sent, in " +
                   Figure(took, "ms") + "; peak memory " +
                   Figure(std::max(PeakMiB(false) - peak, 0.0), "MiB") + " above the start");
    };
    expect("a request after another", "200 200", 2, post(auth, Query) + post(auth, Query));
    expect("a chunked body", "200", 1,
           chunked + "0000000a\r\n{\"op\":\"Que\r\n10\r\nryFirmwareInfo\"}\r\n0\r\n\r\n");
    // The refused request's body is no request of its own.
    expect("a request in a refused body", "403", 0,
           post("Origin: https://evil.example\r\n" + auth, post(auth, Query)));
    expect("Content-Length twice", "400", 0, post(auth + "Content-Length: 26\r\n", Query));
    expect("Content-Length and chunked", "400", 0,
           post(auth + "Transfer-Encoding: chunked\r\n", Query));
    expect("two keys", "400", 0,
           post(auth + "Idempotency-Key: a\r\nIdempotency-Key: b\r\n", Query));
    expect("gzip body", "415", 0, post(auth + "Content-Encoding: gzip\r\n", Query));
    expect("100 MiB chunked", "413", 0, chunked, "10000\r\n" + chunk + "\r\n", 1600, "0\r\n\r\n");
    expect("4.8 MB of headers", "431", 0, "GET /api/v1/registers HTTP/1.1\r\n",
           "X-Flood: " + std::string(990, 'a') + "\r\n", 4800, "\r\n");
    // Without the token a client is refused from its head, its body unread.
    expect("100 MiB without the token", "401", 0,
           "POST " + RpcPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n",
           chunk, 1600, "");
}

// -- The status page in a real browser

// Chromium with its DevTools protocol on a pipe: commands go to its fd 3,
// answers and events come from its fd 4, each message ending in a NUL.
class TBrowser {
public:
    explicit TBrowser(const std::string& Profile) {
        int toBrowser[2], fromBrowser[2];
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        const std::string profile = "--user-data-dir=" + Profile;
        FPid = fork();
        if (FPid == 0) {
            // Out of the way of 3 and 4 first, whatever numbers the pipes got.
            const int in = fcntl(toBrowser[0], F_DUPFD, 10),
                      out = fcntl(fromBrowser[1], F_DUPFD, 10), null = open("/dev/null", O_RDWR);
            dup2(in, 3);
            dup2(out, 4);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                   "--disable-quic", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", profile.c_str(),
                   "--remote-debugging-pipe", "about:blank", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toBrowser[0]);
        close(fromBrowser[1]);
        FIn = toBrowser[1];
        FOut = fromBrowser[0];
    }
    ~TBrowser() {
        close(FIn);
        close(FOut);
        if (FPid > 0 && kill(FPid, SIGKILL) == 0) waitpid(FPid, nullptr, 0);
    }

    // Sends a command and waits for its answer (30 s at most between two
    // messages); events meanwhile are dropped.
    TJson Send(const std::string& Method, const TJson& Params, const std::string& Session = {}) {
        TJson message{{"id", ++FId}, {"method", Method}, {"params", Params}};
        if (!Session.empty()) message["sessionId"] = Session;
        const std::string text = message.dump() + '\0';
        if (write(FIn, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        for (;;) {
            for (auto end = FBuffer.find('\0'); end != std::string::npos;
                 end = FBuffer.find('\0')) {
                TJson answer = TJson::parse(FBuffer.substr(0, end), nullptr, false);
                FBuffer.erase(0, end + 1);
                if (answer.is_object() && answer.value("id", 0) == FId) return answer;
            }
            pollfd out{FOut, POLLIN, 0};
            char chunk[65536];
            const ssize_t n = poll(&out, 1, 30000) == 1 ? read(FOut, chunk, sizeof chunk) : -1;
            if (n <= 0) return {};
            FBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FId = 0;
    std::string FBuffer;
};

// The status page loads with the token in the address's fragment, shows the
// register's model and a green lamp once the register is opened, and prints a
// sample receipt and an X report with its buttons.
TEST_F(THubFixture, StatusPageDrivesTheRegisterInABrowser) {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "no chromium";
    TTape tape;  // a composite document on generation 3, opened on the page's first call
    Plug(0, tape.Into({}));
    char profile[] = "/tmp/kestor-hub-browser-XXXXXX";
    ASSERT_NE(mkdtemp(profile), nullptr);
    {
        TBrowser browser(profile);
        const std::string url = "http://127.0.0.1:" + std::to_string(FPort) + "/#token=" + Token;
        const TJson target = browser.Send("Target.createTarget", {{"url", url}});
        const TJson attached =
            browser.Send("Target.attachToTarget",
                         {{"targetId", target["result"]["targetId"]}, {"flatten", true}});
        ASSERT_TRUE(attached.contains("result")) << attached;
        // Waits (15 s at most) for the card, presses its buttons in turn.
        const std::string script = R"((async () => {
            const wait = async (done) => { for (const end = Date.now() + 15000;
                !done() && Date.now() < end;) await new Promise((r) => setTimeout(r, 50)); };
            const q = (what) => document.querySelector('[data-name="till1"] ' + what);
            await wait(() => q('.lamp')?.dataset.lamp === 'green' && q('.model').textContent);
            const shown = {model: q('.model').textContent, hash: location.hash,
                stored: sessionStorage.getItem('kestor-hub-token')};
            for (const button of ['sale', 'x']) { q('.' + button).click();
                await wait(() => !q('button').disabled); shown[button] = q('.answer').textContent; }
            return JSON.stringify(shown); })())";
        // Asked before the page has replaced about:blank, the script finds
        // nothing or loses its context: ask again.
        TJson shown;
        for (int attempt = 0; attempt < 20 && !shown.is_object(); ++attempt) {
            const TJson value =
                browser
                    .Send("Runtime.evaluate",
                          {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}},
                          attached["result"]["sessionId"])
                    .value("/result/result/value"_json_pointer, TJson());
            if (value.is_string()) shown = TJson::parse(value.get<std::string>());
        }
        ASSERT_TRUE(shown.is_object()) << "the page showed no register";
        EXPECT_NE(shown.value("model", "").find("КЕСТОР-207.1Ф"), std::string::npos) << shown;
        // The token left the address for the tab's session storage.
        EXPECT_EQ(shown["hash"], "");
        EXPECT_EQ(shown["stored"], Token);
        EXPECT_EQ(shown["sale"], "Пробный чек напечатан, документ 129.");
        EXPECT_EQ(shown["x"], "Готово: 1");
        EXPECT_EQ(tape.Count("Пробный товар\n"), 1u);
        EXPECT_EQ(tape.Count("ПРОДАЖИ                    1      =25.00\n"), 1u);
    }
    std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace kest::hub::test
