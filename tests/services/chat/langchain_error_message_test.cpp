// How the OpenAI-compatible client words a failure for the user.

#include "services/chat/openai_compatible_test_support.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test::openai;

namespace {

// Each row pairs an error text with the exact words shown for it. Some texts match two rules, and
// these pin which one goes first: a SocketException that carries <html> gets the HTML message, not
// the host lookup one.
TEST(LangChainErrorMessage, RulesInOrder)
{
    // The clients differ in provider and model because several messages quote these names, and the
    // 402 message names another billing page for each provider.
    LangChainChatService openai(kKey, QString(), QStringLiteral("gpt-x"), QStringLiteral("openai"));
    LangChainChatService deepinfra(kKey, QString(), QStringLiteral("m"), QStringLiteral("deepinfra"));
    // A text of 180 characters comes back whole while the 240 of noColon are cut, so the length
    // limit lies between the two.
    const QString a180 = QString(180, QLatin1Char('a'));
    // 255 characters with two colons. The part after the last colon is kept, trimmed and given
    // dots; the run of c would show that the wrong colon was used.
    const QString blanks = QString(200, QLatin1Char('b')) + QStringLiteral(": ") + QString(30, QLatin1Char('c'))
        + QStringLiteral(":   the short phrase   ");
    const QString noColon = QString(240, QLatin1Char('d'));
    const QString html = QStringLiteral("API returned an HTML error page instead of JSON. Please check:\n1. Your API key is "
                                        "valid and correct\n2. The API endpoint URL is correct\n3. The selected model is "
                                        "available with your API key");
    // The JSON object is left open here; the rows append the code, the other fields and the
    // closing brackets.
    const QString client = QStringLiteral(R"(ClientRequestException({"uri":"https://x/v1","method":"POST",)");
    struct Case {
        const LangChainChatService *service;
        QString text;
        QString expected;
    };
    // A status number must stand on the same line as the word status: "status\n400" falls back to
    // the general wording. With code 400 a message in the JSON is shown as it is, and the error
    // field steps in when message is null. "HttpException: " is dropped even behind another
    // prefix, while "Exception: " stays.
    const Case cases[] = {
        {&openai, a180, a180},
        {&openai, blanks, "the short phrase..."},
        {&openai, noColon, noColon.left(150) + "..."},
        {&openai, "SocketException: <html> Failed host lookup: 'x'", html},
        {&openai, "HttpException: <!DOCTYPE html><p>", html},
        {&openai, "FormatException: Unexpected character (at character 1)",
         "API returned invalid response format. This usually means:\n1. Wrong API endpoint URL\n2. Invalid API key\n"
         "3. Server is returning an error page\nPlease verify your API configuration."},
        {&openai, "FormatException: Unexpected end of input", "FormatException: Unexpected end of input"},
        {&openai, "Exception: Unsuccessful response",
         "Unsuccessful API response. The model \"gpt-x\" may not be compatible with provider \"openai\"."},
        {&openai, "Exception: unsuccessful response\nstatus\n400", 
         "Unsuccessful API response. The model \"gpt-x\" may not be compatible with provider \"openai\"."},
        {&openai, "Unsuccessful response, status code 400",
         "Bad request - The model \"gpt-x\" may not be available or the request format is incorrect for this provider."},
        {&openai, "Unsuccessful response (status: 404)",
         "Model not found - The model \"gpt-x\" may not exist for provider \"openai\"."},
        {&openai, "Unsuccessful response status=500",
         "Server error - The API provider is experiencing issues. Try again later or use a different model."},
        {&openai, "Unsuccessful response status 418", "API error (HTTP 418) - The request was unsuccessful."},
        {&openai, client + R"("code":429,"message":null,"body":""}))", "Rate limit exceeded - Please try again later."},
        {&openai, client + R"("code":402,"message":null,"body":""}))",
         "Payment required - Insufficient quota or credits. Check your billing at https://platform.openai.com/account/billing"},
        {&deepinfra, client + R"("code":402,"message":null,"body":""}))",
         "Payment required - Account limit reached. Check your usage at https://deepinfra.com/dash"},
        {&openai, client + R"("code":504,"message":null,"body":""}))",
         "Server error (HTTP 504) - The API provider is experiencing issues. Please try again later."},
        {&openai, client + R"("code":409,"message":null,"body":""}))", "API error (HTTP 409)"},
        {&openai, client + R"("code":400,"message": "Bad things","body":""}))", "Bad things"},
        {&openai, client + R"("code":400,"message":null,"error": "Worse things"}))", "Worse things"},
        {&openai, "SocketException: Failed host lookup: 'api.example.org' (OS Error: x)",
         "Cannot connect to api.example.org - Check your internet connection or API endpoint."},
        {&openai, "SocketException: Failed host lookup", "Network error - Cannot resolve hostname."},
        {&openai, "SocketException: Connection refused", "Network error - Cannot connect to server."},
        {&openai, "HttpException: Connection closed while receiving data", "Connection closed while receiving data"},
        {&openai, "Exception: HttpException: x", "Exception: x"},
        {&openai, "Exception: All streaming chunks were empty", "Exception: All streaming chunks were empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        EXPECT_EQ(c.service->_extractErrorMessage(c.text), c.expected);
    }
}

// A key is blanked out only where it stands as a whole token, and only a key long enough to be
// a secret: local servers take "x", which must not cut "SocketException" apart.
TEST(WithoutKey, WholeTokensOfRealKeysOnly)
{
    // Hyphen and underscore belong to the key, so they count as token characters too: key + "_2"
    // and key + "-" + key stay unchanged.
    const QString key = QStringLiteral("sk-abc_123-XYZ");
    struct Case {
        QString text;
        // Set per row because its length matters: a key of 7 characters is left alone, one of 8 is
        // blanked out.
        QString key;
        QString expected;
    };
    // A space, quote, dot, equals sign or ampersand ends a token, so a key inside a URL query or a
    // quoted string is found. A letter in front, even é, makes it part of a longer token. 12345678
    // is replaced, but 123456789 is kept because one more digit follows.
    const Case cases[] = {
        {"SocketException: Connection refused", "x", "SocketException: Connection refused"},
        {"key none is ignored", "none", "key none is ignored"},
        {"the key 1234567 is short", "1234567", "the key 1234567 is short"},
        {"key " + key + " is not valid", key, "key <redacted> is not valid"},
        {key, key, "<redacted>"},
        {"Bearer " + key + ".", key, "Bearer <redacted>."},
        {"\"" + key + "\",\"" + key + "\"", key, "\"<redacted>\",\"<redacted>\""},
        {"https://h/v1?key=" + key + "&alt=sse", key, "https://h/v1?key=<redacted>&alt=sse"},
        {"X" + key, key, "X" + key},
        {key + "_2", key, key + "_2"},
        {key + "-" + key, key, key + "-" + key},
        {"12345678 and 123456789", "12345678", "<redacted> and 123456789"},
        {"caf\u00e9" + key, key, "caf\u00e9" + key},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(withoutKey(c.text, c.key), c.expected);
    }
}

} // namespace
