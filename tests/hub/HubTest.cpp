// kestor-hub end to end: HTTP calls through cpp-httplib's client, the hub in
// this process, registers played by the emulator on pseudo-terminals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HubFixture.h"
#include "Rpc.h"

namespace kest::hub::test {
namespace {

using namespace std::chrono_literals;

TJson Json(const httplib::Result& Result) {
    return Result ? TJson::parse(Result->body) : TJson();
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

// Every refusal: its status and a JSON reason, never a 500.
TEST_F(THubFixture, RefusalsHaveTheirStatusAndAReason) {
    const std::string rpc = "/api/v1/registers/till1/rpc";
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    struct Case {
        const char* What;
        std::string Method, Path, Body;
        httplib::Headers Headers;
        int Status;
    } cases[] = {
        {"no token", "GET", "/api/v1/registers", "", {}, 401},
        {"wrong token",
         "GET",
         "/api/v1/registers",
         "",
         {{"Authorization", "Bearer test-token-0123456789abcdeX"}},
         401},
        {"token cut short",
         "GET",
         "/api/v1/registers",
         "",
         {{"Authorization", "Bearer test-token"}},
         401},
        {"not a bearer", "GET", "/api/v1/registers", "", {{"Authorization", Token}}, 401},
        {"foreign origin", "GET", "/api/v1/registers", "",
         Auth({{"Origin", "https://evil.example"}}), 403},
        {"foreign preflight", "OPTIONS", rpc, "", {{"Origin", "https://evil.example"}}, 403},
        {"rebound name", "POST", rpc, "{}",
         Auth({{"Origin", "http://evil.example:9850"}, {"Host", "evil.example:9850"}}), 403},
        {"unknown register", "POST", "/api/v1/registers/till9/rpc", "{}", Auth(), 404},
        {"unknown path", "GET", "/api/v2/registers", "", Auth(), 404},
        {"not JSON", "POST", rpc, "{\"op\":", Auth(), 400},
        {"a NUL", "POST", rpc, std::string("{\"get\":\"ErrCode\"}") + '\0', Auth(), 400},
        {"too deep", "POST", rpc, deep, Auth(), 400},
        {"a scalar", "POST", rpc, "42", Auth(), 400},
        {"empty batch", "POST", rpc, "[]", Auth(), 400},
        {"bad key", "POST", rpc, "{\"get\":\"ErrCode\"}", Auth({{"Idempotency-Key", "a b"}}), 400},
        // The hub's settings, refused before any step runs.
        {"port", "POST", rpc, R"([{"get": "ErrCode"}, {"set": "PortNum", "value": 8}])", Auth(),
         403},
        {"rate", "POST", rpc, R"({"set": "BaudRate", "value": 19200})", Auth(), 403},
        {"password", "POST", rpc, R"({"set": "Password", "value": "0000"})", Auth(), 403},
        {"password op", "POST", rpc, R"({"op": "SetPassword", "args": ["0000"]})", Auth(), 403},
        {"long time-out", "POST", rpc, R"({"set": "InternalTimeout", "value": 600000})", Auth(),
         403},
        {"no time-out", "POST", rpc, R"({"set": "ExternalTimeout", "value": 0})", Auth(), 403},
        {"body too large", "POST", rpc, std::string(RpcMaxRequestBytes + 1, ' '), Auth(), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto client = Client();
        httplib::Result result =
            c.Method == "GET"       ? client->Get(c.Path.c_str(), c.Headers)
            : c.Method == "OPTIONS" ? client->Options(c.Path.c_str(), c.Headers)
                                    : client->Post(c.Path.c_str(), c.Headers, c.Body, "text/plain");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.Status) << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_TRUE(Json(result).at("error").is_string()) << result->body;
    }
    // Nothing of that reached a register.
    EXPECT_TRUE(Emulator(0).Received().empty());
}

TEST_F(THubFixture, AnswersAsKestorctlAndServesAllowedOrigins) {
    // A batch stops at its failing step; each answer is kestorctl's.
    auto result =
        Rpc("till1",
            R"([{"op": "TestConnection", "id": 18446744073709551616}, {"get": "ModelName"},
                          {"op": "QueryTax", "args": [9], "id": "tax"}, {"get": "Generation"}])");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const TJson answers = Json(result);
    ASSERT_EQ(answers.size(), 3u) << answers;
    // An id comes back as written, one too large for an integer too.
    EXPECT_TRUE(result->body.starts_with(R"([{"id":18446744073709551616,)")) << result->body;
    EXPECT_EQ(answers[0], TJson::parse(R"({"id": 18446744073709551616, "ok": true, "result": null,
                                          "ErrCode": 0, "ErrCodeEx": 0, "ErrMessage": "Нет ошибки"})"));
    EXPECT_EQ(answers[1], TJson::parse(R"({"ok": true, "result": "КЕСТОР-207.1Ф"})"));
    EXPECT_EQ(answers[2]["id"], "tax");
    EXPECT_EQ(answers[2]["ok"], false);
    EXPECT_EQ(answers[2]["exception"], "EKestInvalidArg");

    // A malformed step is answered as kestorctl answers the line.
    result = Rpc("till1", R"([{"get": "ErrCode"}, {"op": "NoSuchOperation"}, 7])");
    ASSERT_TRUE(result);
    EXPECT_EQ(Json(result), TJson::parse(R"([{"ok": true, "result": 14},
        {"ok": false, "error": "unknown operation \"NoSuchOperation\""}])"));

    // The state list shows what the calls left.
    auto list = Client()->Get("/api/v1/registers", Auth());
    ASSERT_TRUE(list);
    const TJson till1 = Json(list)["registers"][0];
    EXPECT_EQ(till1["name"], "till1");
    EXPECT_EQ(till1["PortNum"], 7);
    EXPECT_EQ(till1["ConnState"], "mcsIdle");
    EXPECT_EQ(till1["EcrModel"], "mem207_1F");
    EXPECT_EQ(till1["Generation"], 3);
    EXPECT_EQ(till1["SerialNumber"], "0000001");
    EXPECT_EQ(till1["ErrCode"], 14);
    EXPECT_EQ(Json(list)["registers"][1]["ConnState"], "mcsNone");  // till2 not used yet

    // An allowed origin gets its preflight and its answers marked for it.
    auto preflight = Client()->Options("/api/v1/registers/till1/rpc",
                                       {{"Origin", ShopOrigin},
                                        {"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "authorization"},
                                        {"Access-Control-Request-Private-Network", "true"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), ShopOrigin);
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("Idempotency-Key"),
              std::string::npos);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Private-Network"), "true");
    result = Rpc("till1", R"({"get": "SerialNumber"})", Auth({{"Origin", ShopOrigin}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), ShopOrigin);
    // The status page calls from the hub's own origin.
    const std::string own = "http://127.0.0.1:" + std::to_string(FPort);
    result = Rpc("till1", R"({"get": "SerialNumber"})", Auth({{"Origin", own}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// The frames of two batches never interleave, whoever comes first.
TEST_F(THubFixture, CallsToOneRegisterTakeTurnsWhole) {
    ASSERT_EQ(Rpc("till1", R"({"op": "TestConnection"})")->status, 200);
    const std::size_t before = Emulator(0).Received().size();
    Emulator(0).SetAcks(2, 10ms);  // long enough for the two to overlap
    const auto batch = [this](const char* Op) {
        const std::string step = std::string(R"({"op": ")") + Op + "\"}";
        return std::async(std::launch::async, [this, step] {
            return Rpc("till1", "[" + step + "," + step + "," + step + "]");
        });
    };
    auto identity = batch("QueryFirmwareInfo");
    auto clock = batch("QueryEcrDateTime");
    for (auto* call : {&identity, &clock}) {
        const auto result = call->get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        const TJson answers = Json(result);
        ASSERT_EQ(answers.size(), 3u);
        for (const auto& answer : answers)
            EXPECT_EQ(answer["ok"], true) << answer;
    }
    std::string commands;
    const auto frames = Emulator(0).Received();
    for (std::size_t i = before; i < frames.size(); ++i)
        commands += frames[i].at(1);
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_TRUE(commands == commands.substr(0, 1) + commands.substr(0, 1) + commands.substr(0, 1) +
                                commands.substr(3, 1) + commands.substr(3, 1) +
                                commands.substr(3, 1))
        << commands;
    EXPECT_NE(commands[0], commands[3]);
}

// A retry with the key of an earlier call never reaches the register, also
// while that call still runs.
TEST_F(THubFixture, IdempotencyKeyRunsACallOnce) {
    ASSERT_EQ(Rpc("till1", R"({"op": "TestConnection"})")->status, 200);
    const std::size_t before = Emulator(0).Received().size();
    const std::string body = R"({"op": "QueryFirmwareInfo", "id": 1})";
    Emulator(0).SetAcks(4, 50ms);
    auto first = std::async(std::launch::async, [&] {
        return Rpc("till1", body, Auth({{"Idempotency-Key", "k1"}}));
    });
    ASSERT_TRUE(Emulator(0).WaitForRequests(before + 1, 2s));
    auto retry = Rpc("till1", body, Auth({{"Idempotency-Key", "k1"}}));  // while it runs
    auto again = Rpc("till1", body, Auth({{"Idempotency-Key", "k1"}}));  // after it ran
    const auto original = first.get();
    ASSERT_TRUE(original && retry && again);
    EXPECT_EQ(original->status, 200);
    EXPECT_EQ(Json(original)["ok"], true);
    for (const auto* replay : {&retry, &again}) {
        EXPECT_EQ((*replay)->status, 200);
        EXPECT_EQ((*replay)->body, original->body);
        EXPECT_EQ((*replay)->get_header_value("Idempotent-Replayed"), "true");
    }
    EXPECT_EQ(Emulator(0).Received().size(), before + 1);

    // The key belongs to that request; another key runs anew.
    auto other = Rpc("till1", R"({"op": "TestConnection"})", Auth({{"Idempotency-Key", "k1"}}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 422);
    EXPECT_EQ(Rpc("till1", body, Auth({{"Idempotency-Key", "k2"}}))->status, 200);
    EXPECT_EQ(Emulator(0).Received().size(), before + 2);

    // Nor can a request made to hash alike pass for the one the key ran.
    const auto [xReport, zReport] = CollidingReports();
    ASSERT_EQ(std::hash<std::string>{}(xReport), std::hash<std::string>{}(zReport));
    EXPECT_EQ(Rpc("till1", xReport, Auth({{"Idempotency-Key", "k3"}}))->status, 200);
    const auto z = Rpc("till1", zReport, Auth({{"Idempotency-Key", "k3"}}));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->status, 422) << z->body;
}

// Two shops' tills ring up at once on one register, and one of them retries a
// close whose answer it never saw: every receipt is printed whole, once.
TEST_F(THubFixture, ReceiptsFromTwoClientsArePrintedWholeAndOnce) {
    std::mutex lock;
    std::string tape;
    emu::TConfig config;
    config.Model = mem207_1K;
    config.Tape = [&](std::string_view Text) {
        std::lock_guard guard(lock);
        tape += Text;
    };
    Plug(0, config);
    const auto receipt = [](const char* Item) {
        return std::string(R"([{"op": "OpenReceipt", "args": ["motSale"]},)") +
               R"({"op": "AddReceiptItem", "args": [")" + Item +
               R"(", "10.00", false, 1, 1, 0, 1000, 3, 0, ""]},)" +
               R"({"op": "AddReceiptItem", "args": [")" + Item +
               R"(", "20.00", false, 1, 2, 0, 2000, 3, 0, ""]},)" +
               R"({"op": "CloseReceipt", "args": ["", "mptCash", "100.00", "0.00", "", 0, "moiNumber"]}])";
    };
    auto first = std::async(std::launch::async, [&] { return Rpc("till1", receipt("Хлеб")); });
    auto second = std::async(std::launch::async, [&] {
        return Rpc("till1", receipt("Молоко"), Auth({{"Idempotency-Key", "sale-2"}}));
    });
    for (auto* call : {&first, &second}) {
        const auto result = call->get();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        for (const auto& answer : Json(result))
            EXPECT_EQ(answer["ok"], true) << answer;
    }
    // The retry of the second sale is answered from the hub's memory.
    const auto retry = Rpc("till1", receipt("Молоко"), Auth({{"Idempotency-Key", "sale-2"}}));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->get_header_value("Idempotent-Replayed"), "true");

    std::lock_guard guard(lock);
    const auto count = [&](const std::string& What) {
        size_t n = 0;
        for (size_t at = tape.find(What); at != std::string::npos; at = tape.find(What, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Хлеб"), 2u) << tape;
    EXPECT_EQ(count("Молоко"), 2u) << tape;
    EXPECT_EQ(count("ИТОГ"), 2u) << tape;
    // Whole: each receipt's two items stand together, before its total.
    const auto bread = tape.find("Хлеб"), milk = tape.find("Молоко");
    const auto firstTotal = tape.find("ИТОГ");
    EXPECT_TRUE((bread < firstTotal) != (milk < firstTotal)) << tape;
}

class THubShortWait : public THubFixture {
protected:
    TRegisterLimits Limits() const override {
        TRegisterLimits limits;
        limits.QueueWait = 100ms;
        return limits;
    }
};

TEST_F(THubShortWait, BusyPastTheWaitIsAConflictAndOthersGoOn) {
    ASSERT_EQ(Rpc("till1", R"({"op": "TestConnection"})")->status, 200);
    const std::size_t before = Emulator(0).Received().size();
    Emulator(0).SetAcks(6, 50ms);
    auto slow = std::async(std::launch::async,
                           [this] { return Rpc("till1", R"({"op": "QueryFirmwareInfo"})"); });
    ASSERT_TRUE(Emulator(0).WaitForRequests(before + 1, 2s));
    // Refused with a key: the retry may run once the register is free.
    const auto busy = Rpc("till1", R"({"op": "TestConnection"})", Auth({{"Idempotency-Key", "b"}}));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 409);
    EXPECT_NE(Json(busy)["error"].get<std::string>().find("busy"), std::string::npos);
    // Another register is not held up.
    const auto other = Rpc("till2", R"({"op": "TestConnection"})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(Json(other)["ok"], true);
    EXPECT_EQ(slow.get()->status, 200);
    Emulator(0).SetAcks(0);
    const auto retry =
        Rpc("till1", R"({"op": "TestConnection"})", Auth({{"Idempotency-Key", "b"}}));
    EXPECT_EQ(retry->status, 200);
    EXPECT_EQ(retry->get_header_value("Idempotent-Replayed"), "");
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
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, 2s, [&] { return seen("event: register"); }));
        EXPECT_NE(text.find(R"("ConnState":"mcsNone")"), std::string::npos) << text;
    }
    // The first call opens the register: its state and status words change.
    ASSERT_EQ(Rpc("till1", R"({"get": "Connected"})")->status, 200);
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 2s, [&] { return seen("event: status"); })) << text;
    EXPECT_NE(text.find("event: conn\ndata: {\"ConnState\":\"mcsIdle\",\"Connected\":true}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("DocStatus":"mdsClosed")"), std::string::npos) << text;
    guard.unlock();
    EXPECT_EQ(reader.wait_for(2s), std::future_status::ready);
}

// A register unplugged mid-call: that call gets the driver's error, calls
// while it is away are refused, and the first call after a register is back
// on the same path works.
TEST_F(THubFixture, UnpluggedRegisterIsOpenedAfreshWhenBack) {
    ASSERT_EQ(Rpc("till1", R"({"op": "TestConnection"})")->status, 200);
    const std::size_t before = Emulator(0).Received().size();
    Emulator(0).SetAcks(20, 50ms);
    auto call = std::async(std::launch::async,
                           [this] { return Rpc("till1", R"({"op": "QueryFirmwareInfo"})"); });
    ASSERT_TRUE(Emulator(0).WaitForRequests(before + 1, 2s));
    Unplug(0);
    const auto cut = call.get();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 200);
    const TJson answer = Json(cut);
    EXPECT_EQ(answer["ok"], false) << answer;
    EXPECT_EQ(answer["ErrCode"], TKestorFPrt::ErrSystem) << answer;

    const auto away = Rpc("till1", R"({"get": "ModelName"})");
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 502);
    EXPECT_EQ(Json(away)["open"]["ok"], false) << away->body;

    Plug(0);
    const auto back = Rpc("till1", R"([{"op": "TestConnection"}, {"get": "Connected"}])");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
    EXPECT_EQ(Json(back), TJson::parse(R"([{"ok": true, "result": null, "ErrCode": 0,
        "ErrCodeEx": 0, "ErrMessage": "Нет ошибки"}, {"ok": true, "result": true}])"));
}

// A client's Close is kept: the hub opens the register again only when a
// client does.
TEST_F(THubFixture, ClosedByAClientStaysClosed) {
    ASSERT_EQ(Json(Rpc("till1", R"([{"get": "Connected"}, {"op": "Close"}])"))[1]["ok"], true);
    const auto closed = Rpc("till1", R"({"op": "QueryFirmwareInfo"})");
    ASSERT_TRUE(closed);
    EXPECT_EQ(Json(closed)["exception"], "EKestConnClosed");
    EXPECT_EQ(Json(Rpc("till1", R"([{"op": "Open"}, {"get": "Connected"}])"))[1]["result"], true);
}

// A client's time-out is its own call's, and a hub asked to stop ends at once
// a call that waits on a register that never answers, not at that time-out.
TEST_F(THubFixture, TimeOutsHoldForTheirCallAndAStopAbortsIt) {
    const std::string longWait = R"({"set": "ExternalTimeout", "value": 20000})";
    EXPECT_EQ(Json(Rpc("till1", "[" + longWait + R"(, {"get": "ExternalTimeout"}])"))[1]["result"],
              20000);
    EXPECT_EQ(Json(Rpc("till1", R"({"get": "ExternalTimeout"})"))["result"], 300);

    const std::size_t before = Emulator(0).RequestCount();
    Emulator(0).SetAcks(-1, 50ms);  // at work for ever
    auto stuck = std::async(std::launch::async, [&] {
        return Rpc("till1", "[" + longWait + R"(, {"op": "QueryFirmwareInfo"}])");
    });
    ASSERT_TRUE(Emulator(0).WaitForRequests(before + 1, 2s));
    const auto start = std::chrono::steady_clock::now();
    TearDown();  // the hub stops as on SIGTERM
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    const auto answer = stuck.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json(answer)[1]["exception"], "EKestRequestAborted") << answer->body;
}

}  // namespace
}  // namespace kest::hub::test
