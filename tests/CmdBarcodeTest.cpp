// Tests of `tarnik barcode SYMBOLOGY TEXT`: the record as one JSON line, exit 0 for an error
// record too, `--` before a text that begins with "-", help and usage errors.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the command line with the words after "barcode"; stderr is discarded.
Outcome RunBarcode(const std::vector<std::string>& words) {
    std::string command = Quoted(TARNIK_CLI_PATH) + " barcode";
    for (const std::string& word : words) command += " " + Quoted(word);
    Outcome outcome;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, got);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string ErrorRecord(const std::string& message) {
    return "{\"tipo\":\"barcode\",\"barcodeTipo\":\"\",\"texto\":\"\",\"error\":\"" + message + "\"}\n";
}

TEST(CmdBarcodeTest, PrintsTheRecordAsOneJsonLine) {
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        // 9638507 gets the check digit 4; 9 6 3 8 in set L, 5 0 7 4 in set R.
        {{"ean-8", "9638507"},
         "{\"tipo\":\"barcode\",\"barcodeTipo\":\"EAN8\",\"texto\":\"96385074\",\"bits\":\""
         "101" "0001011" "0101111" "0111101" "0110111" "01010" "1001110" "1110010" "1000100" "1011100" "101"
         "\",\"margenIzquierdoModulos\":7,\"margenDerechoModulos\":7,\"mostrarTexto\":true}\n"},
        // Error records are results: exit 0.
        {{"PDF417", "x"}, ErrorRecord("Tipo de codigo de barras no soportado.")},
        {{"EAN128", "01\x1d" "10"},
         "{\"tipo\":\"barcode\",\"barcodeTipo\":\"EAN128\",\"texto\":\"01\\u001d10\",\"bits\":\""},
        // "--" ends the options, so a text may begin with "-".
        {{"--", "CODE128", "-5"}, "{\"tipo\":\"barcode\",\"barcodeTipo\":\"CODE128\",\"texto\":\"-5\",\"bits\":\""},
        {{"CODE128", "--", "-5"}, "{\"tipo\":\"barcode\",\"barcodeTipo\":\"CODE128\",\"texto\":\"-5\",\"bits\":\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Outcome outcome = RunBarcode(c.words);
        EXPECT_EQ(outcome.status, 0);
        // A case ending at an open value gives the start of the line; the line is one line.
        EXPECT_EQ(outcome.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
    }
}

TEST(CmdBarcodeTest, HelpAndUsageErrors) {
    struct Case {
        std::vector<std::string> words;
        int status;
    };
    const Case cases[] = {
        {{"QR", "x", "--help"}, 0}, {{"QR"}, 2}, {{"QR", "a", "b"}, 2}, {{"--bogus", "QR", "x"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
        const Outcome outcome = RunBarcode(c.words);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(outcome.out.rfind("usage: tarnik barcode", 0), 0U);
        } else {
            EXPECT_EQ(outcome.out, "");
        }
    }
}

}  // namespace
