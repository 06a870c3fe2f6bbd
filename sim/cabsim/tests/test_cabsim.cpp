// cabsim over the wire, driven by libcurl with verified TLS as the register
// drives it: the request record, the endpoint models, the scripts, the
// certificates by server name, Range and 206, the stores, the two plain ports
// and the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "cabsim/model.h"
#include "cabsim_fixture.h"
#include "testsupport/poll.h"

using namespace cabsimtest;

// One POST is compared field by field with the one line it leaves in the record. The record is
// read straight after the reply, with no polling, so the server must have written it before it
// answers; a server that wrote it afterwards would make this test fail now and then.
TEST_F(Cabsim, RecordsAPostOverVerifiedTlsBeforeItAnswers)
{
    // The body holds line breaks and quotes on purpose. The record keeps one JSON object per line,
    // so these have to be escaped there and come back unchanged when the line is parsed.
    const std::string body = "{\n    \"uuid\": \"u-1\"\n}";
    Call call;
    call.method = "POST";
    call.url = Https("hub.cabinet.test", "/orvikat/registration_report/v1?x=1");
    call.body = body;
    call.headers = {std::string("Authorization: ") + kCredentials, "Content-Type: application/json",
                    std::string("X-PRODUCT-TOKEN: ") + kToken, "Range: bytes=0-", "ETag: abc", "X-Delete-After: 5",
                    "uuid: u-1", "X-Other: not kept"};
    const Reply r = Do(call);
    // Without a completed transfer the checks below would say nothing about the record, hence
    // ASSERT and not EXPECT.
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    // Both sides are parsed JSON, so the spacing of the answer does not count here.
    EXPECT_EQ(json::parse(r.body), json({{"result", "OK"}}));

    const auto lines = Requests();
    ASSERT_EQ(lines.size(), 1u);
    const json& line = lines[0];
    EXPECT_EQ(line["server"], "https");
    EXPECT_EQ(line["method"], "POST");
    // The target is split at the question mark: "/orvikat/registration_report/v1?x=1" gives this
    // path and the query "x=1", neither of them holding the mark.
    EXPECT_EQ(line["path"], "/orvikat/registration_report/v1");
    EXPECT_EQ(line["query"], "x=1");
    // The name from the TLS handshake and the one from the Host header are recorded apart. Both
    // must be the bare name, so a port number left in either would fail here.
    EXPECT_EQ(line["sni"], "hub.cabinet.test");
    EXPECT_EQ(line["host"], "hub.cabinet.test");
    EXPECT_EQ(line["body"], body);
    // The whole object is compared, so nothing else may stand in it: neither X-Other nor the
    // headers libcurl adds by itself, such as Accept. A header newly kept by the server has to be
    // added to this list if the request carries it.
    EXPECT_EQ(line["headers"], json({{"Authorization", kCredentials},
                                     {"Content-Type", "application/json"},
                                     {"X-PRODUCT-TOKEN", kToken},
                                     {"Range", "bytes=0-"},
                                     {"ETag", "abc"},
                                     {"X-Delete-After", "5"},
                                     {"uuid", "u-1"}}));
    // The server's own counter has to agree with the number of recorded lines.
    EXPECT_EQ(server_->requests(), 1u);
}

TEST_F(Cabsim, ABinaryBodyIsRecordedAsBase64)
{
    // The scripted 201 keeps the model's upload rules out of this test: no key, digest or token is
    // needed for the request to be accepted.
    Script({{"https", {{"PUT /files/*", {{"status", 201}}}}}});
    Call call;
    call.method = "PUT";
    call.url = Https("files.cabinet.test", "/files/images/1.enc");
    // The length is given because the second byte is zero: built from the literal alone, the
    // string would end there and hold one byte instead of three.
    call.body = std::string("\xff\x00\x01", 3);
    call.headers = {"uuid: \xfe"};  // no UTF-8 either
    ASSERT_EQ(Do(call).status, 201);
    const auto lines = Requests();
    ASSERT_EQ(lines.size(), 1u);
    // A body that is no UTF-8 goes under another key instead of being altered to fit a JSON
    // string.
    EXPECT_FALSE(lines[0].contains("body"));
    // The bytes ff 00 01 are the 24 bits 111111 110000 000000 000001, that is 63, 48, 0 and 1,
    // which base64 writes as "/", "w", "A" and "B".
    EXPECT_EQ(lines[0]["body_base64"], "/wAB");
    EXPECT_EQ(lines[0]["body_length"], 3);
    // Headers have no base64 form: the bad byte is replaced, so its value cannot be read back from
    // the record.
    EXPECT_EQ(lines[0]["headers"]["uuid"], "\xef\xbf\xbd");  // U+FFFD
}

// The server picks its certificate by the name the client asks for, and the client checks it
// against the CA file of the case. A case passes verification when both the issuer and the name
// fit.
TEST_F(Cabsim, TheCertificateFollowsTheServerName)
{
    struct Case {
        std::string host;
        std::string ca;
        bool verified;
    };
    const Case cases[] = {
        {"hub.cabinet.test", "ca.pem", true},
        {"127.0.0.1", "ca.pem", true},
        {"hub.cabinet.test", "ca2.pem", false},        // another CA's store
        {"ca2.cabinet.test", "ca.pem", false},         // the second CA's certificate
        {"ca2.cabinet.test", "ca2.pem", true},
        {"wrongname.cabinet.test", "ca.pem", false},   // the test CA's, for another name
        {"wrongname.other.test", "ca.pem", true},
    };
    // Counts the cases expected to pass, four of the seven, for the comparison with the record at
    // the end.
    size_t verified = 0;
    for (const Case& c : cases) {
        Call call;
        // The status of the answer does not matter: a reply of any status means that the handshake
        // went through.
        call.url = Https(c.host, "/files/none");
        call.ca = c.ca;
        const Reply r = Do(call);
        EXPECT_EQ(r.code == CURLE_OK, c.verified) << c.host << " " << c.ca << ": " << curl_easy_strerror(r.code);
        // The check above would accept any error as "not verified". This one demands a certificate
        // failure, so a server that is down or drops the connection does not pass for a refused
        // certificate.
        if (!c.verified) {
            EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << c.host << " " << c.ca;
        }
        verified += c.verified;
    }
    // A refused handshake carries no request: only the verified ones are there.
    EXPECT_EQ(Requests().size(), verified);
}

// Requests go through the model with no script in the way, and the statuses show which rule
// stopped each of them.
TEST_F(Cabsim, TheModelRefusesWhatTheCloudWould)
{
    const std::string creds = std::string("Authorization: ") + kCredentials;
    // This string hides the type of the same name until the end of the test, so no JSON value can
    // be built under the name json here.
    const std::string json = "Content-Type: application/json";
    const std::string token = std::string("X-PRODUCT-TOKEN: ") + kToken;
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> headers;
        std::string body;
        long status;
    };
    // The first rows pass, and the later ones show the refusals. The GET of poll/v3 has no
    // Content-Type either and still gets 405, so the method is looked at before the content type.
    // A missing token gives 403 on the update paths, a missing query parameter 400.
    // "/files/../ports" would lead from the served files to the ports file beside them; libcurl
    // folds such dots away unless CURLOPT_PATH_AS_IS is set, so this row depends on the path being
    // sent as written.
    const Case cases[] = {
        {"POST", "/orvikat/poll/v3", {creds, json}, "{\"uuid\":\"u\",\"data\":{}}", 200},
        {"POST", "/orvikat/stats", {creds, json}, "{}", 200},
        {"POST", "/kemo/v1/search_product/v2", {creds, json}, "{}", 200},
        {"POST", "/orvikat/poll/v3", {json}, "{}", 401},
        {"POST", "/orvikat/poll/v3", {"Authorization: Basic a2VtbzpubyE=", json}, "{}", 401},
        {"POST", "/orvikat/poll/v3", {creds, "Content-Type: text/plain"}, "{}", 415},
        {"POST", "/orvikat/poll/v3", {creds, json}, "{\"uuid\":", 400},
        {"GET", "/orvikat/poll/v3", {creds}, "", 405},
        {"POST", "/orvikat/poll/v2", {creds, json}, "{}", 404},
        {"GET", "/v2/projects/varno/products/tarvel/updates/2.30.0", {token}, "", 200},
        {"GET", "/v2/projects/varno/products/current_image/updates/2.30.0", {token}, "", 200},
        {"GET", "/v2/projects/varno/products/tarvel/updates/2.30.0", {}, "", 403},
        {"GET", "/kemo/upload/v1/?model=Tarvel&uuid=u&version=2.30.0", {}, "", 403},
        {"GET", "/kemo/upload/v1/?model=Tarvel&version=2.30.0", {token}, "", 400},
        {"GET", "/v2/projects/varno/products/tarvel/configs?fn_number=1", {}, "", 404},
        {"PUT", "/v2/projects/varno/products/tarvel/configs?uuid=u", {}, "", 400},
        {"GET", "/files/../ports", {}, "", 400},
        {"GET", "/files/missing.tar", {}, "", 404},
        {"PUT", "/files/logs/1.tar.gz?_ssuk=guess", {}, "x", 403},
        {"GET", "/", {}, "", 404},
    };
    for (const Case& c : cases) {
        Call call;
        call.method = c.method;
        call.url = Https("hub.cabinet.test", c.path);
        call.headers = c.headers;
        call.body = c.body;
        const Reply r = Do(call);
        // A refusal has to be a complete HTTP answer; a dropped connection would fail here rather
        // than count as one.
        ASSERT_EQ(r.code, CURLE_OK) << c.method << " " << c.path;
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    }
    // Refused requests are on record as well, in contrast to refused TLS handshakes, which leave
    // nothing.
    EXPECT_EQ(Requests().size(), std::size(cases));
}

// A script entry stands in for the model's answer, including answers no sound server gives, so
// that a client's handling of broken transfers can be tried.
TEST_F(Cabsim, ScriptsAnswerInsteadOfTheModel)
{
    struct Case {
        const char* name;
        json entry;
        CURLcode code;
        long status;
        std::string body;
    };
    const std::string page = "<html>";
    // An entry without a status gives 200, or 302 when it has a location. The cut sends 4 of 10
    // announced bytes, which libcurl reports as a partial file with "0123" received. With "empty"
    // the connection closes before a status line, so the status stays 0. The generated body
    // repeats the alphabet: 30 bytes are its 26 letters and then "abcd". The stall with a time
    // limit still delivers its whole body.
    const Case cases[] = {
        {"status and body", {{"status", 500}, {"body", "{\"result\":\"REQUEST_FAILURE\"}"}}, CURLE_OK, 500,
         "{\"result\":\"REQUEST_FAILURE\"}"},
        {"empty body", {{"body", ""}}, CURLE_OK, 200, ""},
        {"no answer at all", {{"empty", true}}, CURLE_GOT_NOTHING, 0, ""},
        {"cut after 4 bytes", {{"body", "0123456789"}, {"cut", 4}}, CURLE_PARTIAL_FILE, 200, "0123"},
        {"a generated body", {{"size", 30}}, CURLE_OK, 200, "abcdefghijklmnopqrstuvwxyzabcd"},
        {"a redirect", {{"location", "http://127.0.0.1:1/x"}}, CURLE_OK, 302, ""},
        {"a stall that ends", {{"body", "late"}, {"stall", true}, {"stall_after", 2}, {"stall_ms", 20}}, CURLE_OK, 200,
         "late"},
    };
    for (const Case& c : cases) {
        Script({{"https", {{"POST /orvikat/poll/v3", c.entry}}}});
        // The model would answer this body with 400. Getting the scripted answer shows that the
        // script is asked before the body is checked.
        const Reply r = Post(Https("hub.cabinet.test", "/orvikat/poll/v3"), "not even JSON");
        EXPECT_EQ(r.code, c.code) << c.name << ": " << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    // The page is checked by a piece of its text and by its content type, as its full wording is
    // not fixed by this test.
    Script({{"https", {{"POST /orvikat/poll/v3", {{"html", true}}}}}});
    const Reply html = Post(Https("hub.cabinet.test", "/orvikat/poll/v3"), "{}");
    EXPECT_NE(html.body.find("<html>"), std::string::npos);
    EXPECT_NE(html.headers.find("Content-Type: text/html"), std::string::npos);
}

TEST_F(Cabsim, AListOfAnswersIsTakenInTurnTheLastRepeating)
{
    // All three keys match some of the paths below, and two of them name no method. The most exact
    // key wins, whatever its place in the script: the full path first, then the longer prefix.
    Script({{"https",
             {{"/orvikat/*", json::array({{{"status", 503}}, {{"status", 500}}})},
              {"POST /orvikat/handshake/*", {{"status", 202}}},
              {"/orvikat/poll/v3", {{"status", 201}}}}}});
    const std::string hub = "hub.cabinet.test";
    EXPECT_EQ(Post(Https(hub, "/orvikat/counters_report/v1"), "{}").status, 503);
    EXPECT_EQ(Post(Https(hub, "/orvikat/handshake/v2"), "{}").status, 202);  // the longer prefix
    EXPECT_EQ(Post(Https(hub, "/orvikat/poll/v3"), "{}").status, 201);       // the exact key
    // Second entry of the list. The count belongs to the key and not to the path, so this other
    // path goes on where counters_report left off, and the two posts answered by other keys in
    // between have not moved it.
    EXPECT_EQ(Post(Https(hub, "/orvikat/who_am_i/v1"), "{}").status, 500);
    EXPECT_EQ(Post(Https(hub, "/orvikat/who_am_i/v1"), "{}").status, 500);
    // A script that changes starts its count again.
    Script({{"https", {{"/orvikat/*", json::array({{{"status", 503}}, {{"status", 500}}})}}}});
    // The path had a key of its own in the old script; now it falls under the prefix and gets the
    // first entry again.
    EXPECT_EQ(Post(Https(hub, "/orvikat/poll/v3"), "{}").status, 503);

    // A script at fault answers 500 with what is wrong.
    const std::pair<std::string, std::string> broken[] = {
        {"{\"https\": [", "script.json"},
        {"{\"https\": {\"/orvikat/*\": {\"staus\": 500}}}", "staus"},
        {"{\"https\": {\"/orvikat/*\": {\"status\": \"500\"}}}", "status"},
        {"{\"https\": {\"/orvikat/*\": {\"cut\": -1}}}", "cut"},
        {"{\"https\": {\"/orvikat/*\": 7}}", "/orvikat/*"},
    };
    for (const auto& b : broken) {
        // Written as raw text, since the first of these is no JSON at all and could not be built
        // as a JSON value.
        root_.writeFile("/cabsim/script.json", b.first);
        const Reply r = Post(Https(hub, "/orvikat/poll/v3"), "{}");
        EXPECT_EQ(r.status, 500) << b.first;
        // The answer has to name the culprit: the file when it cannot be parsed, otherwise the key
        // or the path. A misspelt key such as "staus" is thus reported instead of being passed
        // over.
        EXPECT_NE(r.body.find(b.second), std::string::npos) << b.first << ": " << r.body;
    }
}

TEST_F(Cabsim, FilesAreServedWithRangesAnd206)
{
    // The file has 5000 bytes, so its last offset is 4999. The expected ranges below are all
    // worked out from that.
    const std::string file = Bytes(5000);
    root_.writeFile("/cabsim/files/updates/varno.tar", file);
    const std::string url = Https("update.cabinet.test", "/files/updates/varno.tar");
    struct Case {
        const char* name;
        json entry;  // null: no script
        std::string range;
        long status;
        std::string contentRange;
        std::string body;
    };
    // For "bytes=1000-6000" the end is drawn back to 4999, which leaves 4000 bytes. A range that
    // starts at 5000 has nothing to give and gets 416 with the size alone. In the last two cases
    // the script makes the server answer with something other than the range asked for: the whole
    // file under 200, or a 206 from offset 500, which a client can tell from Content-Range.
    const Case cases[] = {
        {"whole", nullptr, "", 200, "", file},
        {"a resumption asks past the end", nullptr, "bytes=1000-6000", 206, "bytes 1000-4999/5000", file.substr(1000)},
        {"closed range", nullptr, "bytes=10-19", 206, "bytes 10-19/5000", file.substr(10, 10)},
        {"open range", nullptr, "bytes=4990-", 206, "bytes 4990-4999/5000", file.substr(4990)},
        {"range beyond the file", nullptr, "bytes=5000-6000", 416, "bytes */5000", ""},
        {"Range ignored", {{"ignore_range", true}}, "bytes=1000-6000", 200, "", file},
        {"206 starting elsewhere", {{"range_from", 500}}, "bytes=1000-6000", 206, "bytes 500-4999/5000",
         file.substr(500)},
    };
    for (const Case& c : cases) {
        // No script may be left from another case, or it would change this one. The result of the
        // removal is ignored, as there may be no script yet.
        if (c.entry.is_null())
            std::remove(root_.at("/cabsim/script.json").c_str());
        else
            Script({{"https", {{"/files/updates/*", c.entry}}}});
        Call call;
        call.url = url;
        if (!c.range.empty())
            call.headers = {"Range: " + c.range};
        const Reply r = Do(call);
        ASSERT_EQ(r.code, CURLE_OK) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not thousands of
        // bytes.
        EXPECT_TRUE(r.body == c.body) << c.name << ": " << r.body.size() << " bytes";
        // The line end is part of the text looked for, so a total such as 50001 would not be taken
        // for 5000.
        if (!c.contentRange.empty()) {
            EXPECT_NE(r.headers.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << c.name;
        }
    }
    // A cut announces the whole and ends short: a partial transfer to resume.
    Script({{"https", {{"/files/updates/*", {{"cut", 1000}}}}}});
    Call call;
    call.url = url;
    const Reply cut = Do(call);
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(cut.body == file.substr(0, 1000)) << cut.body.size();
}

// Both stores work in two steps: one request gets a URL and a key, the next one puts the file
// there with the key. Every later request is built from the answer before it, as a register would
// do it.
TEST_F(Cabsim, TheStoresTakeTheUploadsTheirAnswersName)
{
    const std::string token = std::string("X-PRODUCT-TOKEN: ") + kToken;
    Call ask;
    ask.url = Https("hub.cabinet.test", "/kemo/upload/v1/?model=Tarvel&uuid=u-1&version=2.30.0");
    ask.headers = {token};
    const json target = json::parse(Do(ask).body);
    ASSERT_TRUE(target["url"].is_string()) << target;
    // Searching backwards from position 0 can match at the start alone, so this tests the
    // beginning of the URL. The file name after it is left to the model.
    EXPECT_EQ(target["url"].get<std::string>().rfind("https://hub.cabinet.test/files/logs/", 0), 0u) << target;
    EXPECT_EQ(target["headers"]["X-Delete-After"], 604800);
    const std::string archive = Bytes(3000);
    Call put;
    put.method = "PUT";
    // The key goes back as a query parameter; an upload with a guessed key gets 403, as
    // TheModelRefusesWhatTheCloudWould shows.
    put.url = target["url"].get<std::string>() + "?_ssuk=" + target["parameters"]["_ssuk"].get<std::string>();
    put.body = archive;
    // These headers have no space after the colon, which HTTP allows, so the server has to read
    // them in this form too. ETag has to stay last, because its value is replaced below through
    // back().
    put.headers = {token, "X-Delete-After:604800", "ETag:0123456789abcdef0123456789abcdef"};
    // The refused upload does not use up the place: the same URL and key are accepted in the next
    // try.
    EXPECT_EQ(Do(put).status, 400);  // not the archive's digest
    put.headers.back() = "ETag:" + cabsim::Md5Hex(archive);
    ASSERT_EQ(Do(put).status, 201);
    // Without the scheme and host, the URL is the path of the stored file below the server's
    // directory.
    const std::string path = target["url"].get<std::string>().substr(std::string("https://hub.cabinet.test").size());
    EXPECT_TRUE(ReadWholeFile(root_.at("/cabsim" + path)) == archive);

    // The image store: ask for a place, put the image, ask for it back.
    const std::string configs = "/v2/projects/varno/products/tarvel/configs";
    Call askImage;
    askImage.method = "PUT";
    askImage.url = Https("update.cabinet.test", configs + "?uuid=u-1&fn_number=9999078900001234");
    // This PUT has no body: it asks for a place and gets a URL with a key, nothing is stored as an
    // image yet.
    const json place = json::parse(Do(askImage).body);
    const std::string imageUrl = place["data"]["url"].get<std::string>();
    // The image's name comes from fn_number, so it is known in advance, and the host is the one
    // the request was sent to.
    EXPECT_EQ(imageUrl, "https://update.cabinet.test/files/images/9999078900001234.enc");
    Call putImage;
    putImage.method = "PUT";
    putImage.url = imageUrl + "?_ssuk=" + place["data"]["parameters"]["_ssuk"].get<std::string>();
    // No token and no digest go with the image, so the key in the URL is what admits it.
    putImage.body = Bytes(400);
    ASSERT_EQ(Do(putImage).status, 201);
    Call back;
    back.url = Https("update.cabinet.test", configs + "?fn_number=9999078900001234");
    // The uuid was given when the place was asked for and is not part of this request, so the
    // server must have kept it with the image. No upload key is handed out here.
    EXPECT_EQ(json::parse(Do(back).body),
              json({{"data", {{"uuid", "u-1"}, {"fn_number", "9999078900001234"}, {"url", imageUrl}}}}));
    Call fetch;
    fetch.url = imageUrl;
    // Relies on Bytes giving the same content for the same length each time.
    EXPECT_TRUE(Do(fetch).body == Bytes(400));
}

// The two plain ports have paths and rules of their own: what one of them accepts can be unknown
// to the other.
TEST_F(Cabsim, TheHubAndTheProductionServerSpeakPlainHttp)
{
    struct Case {
        std::string url;
        std::string method;
        std::vector<std::string> headers;
        std::string body;
        long status;
        std::string answer;  // empty: not checked
    };
    // On the hub a register's document has to name its real_url, and credentials sent along get
    // 400. The update path and the test start pass with an empty body, and /upload wants a
    // multipart form. The "/orvikat" prefix is unknown on this port. On the production port, start
    // and finish need both the part number and the serial number. Where an answer is given, it is
    // compared byte for byte, indentation included.
    const Case cases[] = {
        {Hub("/poll/v3"), "POST", {}, "{\"real_url\": \"https://hub.cabinet.test/orvikat/poll/v3\"}", 200,
         "{\n    \"result\": \"OK\"\n}"},
        {Hub("/stats"), "POST", {}, "{\"real_url\": \"x\"}", 200, ""},
        {Hub("/update/v2/projects/varno/products/tarvel/updates/"), "POST", {}, "", 200, ""},
        {Hub("/v2/test/start"), "POST", {}, "", 200, ""},
        {Hub("/poll/v3"), "POST", {}, "{\"uuid\": \"u\"}", 400, ""},
        {Hub("/poll/v3"), "POST", {}, "not json", 400, ""},
        {Hub("/poll/v3"), "POST", {std::string("Authorization: ") + kCredentials}, "{\"real_url\": \"x\"}", 400, ""},
        {Hub("/orvikat/poll"), "POST", {}, "", 404, ""},
        {Hub("/upload"), "POST", {"Content-Type: multipart/form-data; boundary=b"},
         "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"logs.tar.gz\"\r\n\r\nx\r\n--b--\r\n", 200, ""},
        {Hub("/upload"), "POST", {}, "{\"real_url\": \"x\"}", 400, ""},
        {Prod("/mac"), "GET", {}, "", 200, "02:C0:FF:EE:00:01"},
        {Prod("/v2/test/start"), "POST", {}, "{\"partNumber\": \"p\", \"serialNumber\": \"s\"}", 200,
         "{\n    \"status\": 0\n}"},
        {Prod("/v2/test/finish"), "POST", {}, "{\"partNumber\": \"p\"}", 400, ""},
        {Prod("/v2/test/finish"), "POST", {}, "{\"partNumber\": \"p\", \"serialNumber\": \"s\", \"fields\": {}}", 200,
         ""},
        {Prod("/poll/v3"), "POST", {}, "{}", 404, ""},
    };
    for (const Case& c : cases) {
        Call call;
        call.method = c.method;
        call.url = c.url;
        call.headers = c.headers;
        call.body = c.body;
        const Reply r = Do(call);
        ASSERT_EQ(r.code, CURLE_OK) << c.url;
        EXPECT_EQ(r.status, c.status) << c.url << " " << c.body << ": " << r.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer) << c.url;
        }
    }
    Script({{"prod", {{"GET /mac", {{"status", 500}, {"body", "no MAC left"}}}}}});
    Call mac;
    mac.url = Prod("/mac");
    EXPECT_EQ(Do(mac).body, "no MAC left");
    const auto lines = Requests();
    // One line for each case and one for the scripted /mac: a scripted answer is recorded too. The
    // finish below is sent after this count.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    EXPECT_EQ(lines[0]["server"], "hub");
    EXPECT_EQ(lines.back()["server"], "prod");
    // The factory's server takes the finish with an empty body.
    Call finish;
    finish.method = "POST";
    finish.url = Prod("/v2/test/finish");
    finish.body = "{\"partNumber\": \"p\", \"serialNumber\": \"s\"}";
    const Reply finished = Do(finish);
    EXPECT_EQ(finished.status, 200);
    // The start answers with a status document, the finish with nothing at all, so a client must
    // not try to parse this body.
    EXPECT_EQ(finished.body, "");
}

TEST_F(Cabsim, AStallHoldsTheAnswerUntilTheClientGivesUpOrTheServerStops)
{
    // Without stall_ms the stall has no end of its own, unlike the 20 ms one in
    // ScriptsAnswerInsteadOfTheModel.
    Script({{"https", {{"/orvikat/poll/v3", {{"body", "never"}, {"stall", true}}}}}});
    Call call;
    call.method = "POST";
    call.url = Https("hub.cabinet.test", "/orvikat/poll/v3");
    // The client's own limit is what ends this transfer.
    call.timeoutMs = 300;
    const Reply r = Do(call);
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(r.body, "");

    // A stop while a client waits ends its connection at once.
    std::thread client([&] {
        // The thread changes a copy, so the shared call stays as it is. It is captured by
        // reference and therefore has to outlive the thread, which the join below ensures.
        Call wait = call;
        wait.timeoutMs = 60000;
        // The exact error depends on how the connection ends, so any failure will do.
        EXPECT_NE(Do(wait).code, CURLE_OK);
    });
    // The request is on record before its stall: the stop comes after it.
    ASSERT_TRUE(PollUntil([&] { return Requests().size() >= 2; }, 10000));
    // One request from the transfer that timed out and one from the thread.
    ASSERT_EQ(Requests().size(), 2u);
    const auto before = std::chrono::steady_clock::now();
    server_->Stop();
    client.join();
    // The client would wait 60 seconds by itself. Ending within 10 shows that the stop released it
    // and not its own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

// Uses a fresh directory instead of the fixture's certificates, so that the first call really has
// to make them.
TEST(CabsimPki, MadeOnceThenFoundWhole)
{
    TestRoot root;
    const std::string dir = root.path() + "/pki";
    std::string error;
    ASSERT_TRUE(cabsim::TestPki(TEST_PKI_SCRIPT, dir, error)) << error;
    const std::string ca = ReadWholeFile(dir + "/ca.pem");
    EXPECT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    ASSERT_TRUE(cabsim::TestPki(TEST_PKI_SCRIPT, dir, error)) << error;
    // A CA made a second time would have a new key and so another text; equal bytes mean that the
    // first one was kept.
    EXPECT_EQ(ReadWholeFile(dir + "/ca.pem"), ca);  // not made again
    // The directory is another one on purpose: in the first, certificates are already there to be
    // found, and a missing script need not matter.
    EXPECT_FALSE(cabsim::TestPki("/nonexistent/test_pki.sh", root.path() + "/none", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Cabsim, TheProgramWritesItsPortsAndStopsOnSigterm)
{
    // The fixture's server ends before the fork, and the program gets a root of its own, so its
    // ports and records do not mix with the fixture's.
    server_.reset();
    TestRoot root;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test: it becomes the program or leaves by _exit, which
    // runs no exit handlers and does not write out buffers copied from the parent.
    if (pid == 0) {
        ::execl(CABSIM_PROGRAM, "cabsim", "--root", root.path().c_str(), "--pki", pki_->c_str(), "--cert", "ca2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls the ports file that the other process writes once it listens.
    std::string ports;
    // "prod " is the last of the three names in the file, so waiting for it lets the earlier lines
    // be there too. If the time runs out, the sscanf check below is what fails.
    PollUntil(
        [&] {
            ports = ReadWholeFile(root.at("/cabsim/ports"));
            return ports.find("prod ") != std::string::npos;
        },
        10000);
    unsigned https = 0, hub = 0, prod = 0;
    // The result is the number of values read, so 3 means that all the lines are there in this
    // order.
    ASSERT_EQ(std::sscanf(ports.c_str(), "https %u\nhub %u\nprod %u\n", &https, &hub, &prod), 3) << ports;
    EXPECT_TRUE(https && hub && prod && https != hub && hub != prod);

    CURL* curl = curl_easy_init();
    std::string body;
    curl_slist* connect = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(https)).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, "https://hub.cabinet.test/nothing");
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    // --cert ca2: the second CA's certificate for every plain host name.
    curl_easy_setopt(curl, CURLOPT_CAINFO, (*pki_ + "/ca2.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Verification is on by default in libcurl, so success means that the certificate fits both
    // ca2.pem and the host name.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 404);
    // libcurl does not copy the list, so it is freed only after the transfer that uses it.
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);

    ::kill(pid, SIGTERM);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // A process killed by the signal would not count as exited, so the program has to catch
    // SIGTERM and end with 0 itself.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
}

TEST(CabsimRecord, ALineBeingWrittenIsLeftOut)
{
    TestRoot root;
    EXPECT_TRUE(cabsim::RecordedRequests(root.path()).empty());  // no file yet
    // The third record has no line end yet, as if the server were in the middle of writing it.
    // Leaving it out lets a test poll the record while requests come in without ever parsing half
    // an object.
    root.writeFile("/cabsim/requests.jsonl", "{\"a\": 1}\n{\"b\": 2}\n{\"c\"");
    EXPECT_EQ(cabsim::RecordedRequests(root.path()), (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}"}));
}

// Calls the parser directly, without a server, for the forms that are accepted and those that are
// not.
TEST(CabsimRange, HeadersReadAndRefused)
{
    struct Case {
        std::string header;
        bool ok;
        long long first;
        long long last;
    };
    // An open range gives -1 as its last offset; the size of the file is not known at this point.
    // Suffix ranges, lists of ranges, other units and reversed bounds are refused. The 20-digit
    // numbers exceed the largest long long, 9223372036854775807, and must be refused rather than
    // wrap around.
    const Case cases[] = {
        {"bytes=1000-6000", true, 1000, 6000}, {"bytes=0-", true, 0, -1}, {"bytes=5-5", true, 5, 5},
        {"bytes=6-5", false, 0, 0},            {"bytes=-500", false, 0, 0}, {"items=0-1", false, 0, 0},
        {"bytes=1-2,4-5", false, 0, 0},        {"", false, 0, 0},
        {"bytes=99999999999999999999-", false, 0, 0}, {"bytes=0-99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        long long first = 0, last = 0;
        EXPECT_EQ(cabsim::ParseRange(c.header, first, last), c.ok) << c.header;
        // The offsets are compared after success alone; the zeros in the refused rows are not
        // expectations.
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.header;
            EXPECT_EQ(last, c.last) << c.header;
        }
    }
}

TEST_F(Cabsim, TheUpdateServerOffersEachProductsReleaseToOtherVersions)
{
    const std::string tar = Bytes(3000);
    root_.writeFile("/cabsim/files/updates/varno-2.31.0.tar", tar);
    root_.writeFile("/cabsim/files/images/current.tar", Bytes(700));
    // Shares just the root directory with the running server. A release set here shows in the next
    // answer with no restart.
    cabsim::Model model(root_.path());
    // The file is named relative to the served files, and its URL is "/files/" followed by this
    // name.
    ASSERT_TRUE(model.SetRelease("tarvel", "2.31.0", "updates/varno-2.31.0.tar"));
    ASSERT_TRUE(model.SetRelease("current_image", "7", "images/current.tar", "0000"));
    const std::string token = std::string("X-PRODUCT-TOKEN: ") + kToken;
    // Having no offer is no error: the status is 200 in both cases, and an empty object stands for
    // "nothing newer".
    const auto ask = [&](const std::string& product, const std::string& version) {
        Call call;
        call.url = Https("update.cabinet.test", "/v2/projects/varno/products/" + product + "/updates/" + version);
        call.headers = {token};
        const Reply r = Do(call);
        EXPECT_EQ(r.status, 200) << product << " " << version << ": " << r.body;
        return json::parse(r.body);
    };
    const json offered = ask("tarvel", "2.30.0");
    const json& file = offered["data"]["patches"][0]["file"];
    EXPECT_EQ(offered["data"]["patches"][0]["version"]["to"], "2.31.0");
    EXPECT_EQ(file["url"], "https://update.cabinet.test/files/updates/varno-2.31.0.tar");
    EXPECT_EQ(file["size"], 3000);
    // No digest was given for this release, so the server supplies one: 16 bytes written as 32 hex
    // digits.
    EXPECT_EQ(file["md5"].get<std::string>().size(), 32u);
    // The running release and a taken-back one: no offer.
    EXPECT_EQ(ask("tarvel", "2.31.0"), json::object());
    // A digest set on purpose is answered as it is.
    EXPECT_EQ(ask("current_image", "2.30.0")["data"]["patches"][0]["file"]["md5"], "0000");
    // An empty version takes the release back. The other product keeps its own, as the last check
    // shows.
    ASSERT_TRUE(model.SetRelease("tarvel", "", ""));
    EXPECT_EQ(ask("tarvel", "2.30.0"), json::object());
    EXPECT_EQ(ask("current_image", "2.30.0")["data"]["patches"][0]["version"]["to"], "7");
}
