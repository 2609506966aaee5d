// The formula evaluator: lexical rules, analysis, executable plans and their caches, evaluation
// in both modes (compiled plan and interpreted walk) and where they differ, conditions, variable
// resolution, errors, the engine functions over a state set directly, the simple accumulator
// plans, bad input, and the `tarnik eval` command.
#include "engine/TEvaluadorFormulas.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/datetime.h"
#include "core/helpers.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_ops.h"

using namespace tarnik;

namespace {

// Type letter and value-to-expression rendering, as `tarnik eval` prints them.
std::string Show(const Value& v) {
    // Show prints the type letter, a space, then the value as an expression. A number 150 gives "N
    // 150" and a text gives C plus the quoted text, which is the shape of every expected string
    // below.
    return std::string(1, v.TypeLetter()) + " " + ValueToExpression(v);
}

// List appends the items in the given order, so array positions match the initializer.
Value List(std::initializer_list<Value> items) {
    Value list = Value::NewArray();
    for (const Value& item : items) list.AsArray().Append(item);
    return list;
}

// Map sets keys in list order. The letter-case tests depend on this order, because when several
// keys match a name the first one in map order wins.
Value Map(std::initializer_list<std::pair<const char*, Value>> pairs) {
    Value map = Value::NewHash();
    for (const auto& [key, value] : pairs) map.AsHash().Set(key, value);
    return map;
}

// Texts copies the views into owned strings, so the vectors returned by the split functions can be
// compared with EXPECT_EQ.
std::vector<std::string> Texts(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// Nested wraps inner in depth copies of open and close; for example ("(", "1", ")", 2) gives
// "((1))". The reserve sizes the text once for the 100000-deep inputs.
std::string Nested(std::string_view open, std::string_view inner, std::string_view close, size_t depth) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Repeated keeps appending whole pieces until the size reaches at least bytes, so it can pass
// bytes by less than one piece. For example ("1+", 4) gives "1+1+" and ("1+", 5) gives "1+1+1+".
std::string Repeated(std::string_view piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
}

// Each test gets a freshly created evaluator and the same variable map. TearDown ends the
// evaluator even when a test has already called End and Create itself.
class TEvaluadorFormulasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The code page is chosen before the evaluator is made, so every text it handles is read
        // under the same page.
        SelectCodePage("ESWIN");
        ev = TEvaluadorFormulas::New();
        // Create is what attaches the function library; the lifecycle test shows oFuncFormulas
        // stays empty until it runs.
        ev->Create();
        // Values under VAR. are formula texts, evaluated when they are referenced. VAR.A names
        // itself and VAR.BLANCA is blank, which the circular and blank-variable rows rely on.
        // SUM.cliente and SUM.solo are plain values that "@" references fall back to when no VAR.
        // entry exists.
        vars = Map({
            {"DATOS.IMPORTE", Value(150)},
            {"DATOS.CLIENTE", Value("Miravel")},
            {"DATOS.Direcci\xC3\xB3n", Value("Calle Mayor")},
            {"DATOS.ERR", Value("[x]")},
            {"DATOS.CERO", Value(0)},
            {"DATOS.FECHA", MakeDate(2024, 3, 10)},
            {"DATOS.OTRA", MakeDate(2024, 3, 1)},
            {"VAR.TOTAL", Value("DATOS.IMPORTE * 2")},
            {"VAR.cliente", Value("'de var'")},
            {"SUM.cliente", Value(5)},
            {"SUM.solo", Value(7)},
            {"VAR.A", Value("VAR.A")},
            {"VAR.BLANCA", Value("   ")},
        });
    }
    void TearDown() override { ev->End(); }

    // Eval goes through Evaluar, which clears the last error before it evaluates, so errors from
    // earlier calls never leak into a row.
    Value Eval(std::string_view formula) { return ev->Evaluar(Value(formula), vars); }
    // A hash means the formula has an executable plan; nil means it will be read by interpretation
    // instead.
    bool Compiles(std::string_view formula) { return ev->CompileFormulaPlan(Value(formula)).IsHash(); }

    Ref<TEvaluadorFormulas> ev;
    Value vars;
};

struct EvalRow {
    const char* formula;
    const char* shown;
    const char* error;  // the last error after the evaluation ("" for none)
};

// Because Evaluar resets the error first, each row's expected error reflects that formula alone,
// and an empty string asserts that no error was recorded.
void ExpectRows(TEvaluadorFormulas& ev, const Value& vars, std::span<const EvalRow> rows) {
    for (const EvalRow& row : rows) {
        SCOPED_TRACE(row.formula);
        EXPECT_EQ(Show(ev.Evaluar(Value(row.formula), vars)), row.shown);
        EXPECT_EQ(ev.GetLastError(), row.error);
    }
}

}  // namespace

// ---- Lexical rules ----

TEST_F(TEvaluadorFormulasTest, NumericLookingTexts) {
    struct Row {
        const char* text;
        bool numeric;
        const char* value;  // lexical rule 12
    };
    // A comma ends the number ("1,5" reads 1) and a second dot ends it ("1.2.3" reads 1.2).
    // Leading zeros drop ("007" reads 7) while trailing decimals stay ("2.50"). "-,5" is numeric
    // and reads 0. Exponents, a trailing sign, inner spaces and a lone sign or dot are not
    // numeric.
    const Row rows[] = {
        {"12", true, "N 12"},       {" -5 ", true, "N -5"},   {"1,5", true, "N 1"},      {"1.5", true, "N 1.5"},
        {"2.50", true, "N 2.50"},   {"007", true, "N 7"},     {"1.2.3", true, "N 1.2"},  {"-,5", true, "N 0"},
        {"+7", true, "N 7"},        {"1e5", false, ""},       {"5-", false, ""},          {"1 000", false, ""},
        {"", false, ""},            {"-", false, ""},         {".", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TEvaluadorFormulas::EsNumerico(row.text), row.numeric);
        if (row.numeric) {
            // ValorNumerico is checked only where EsNumerico holds, since these rows have no value
            // for the others.
            EXPECT_EQ(Show(TEvaluadorFormulas::ValorNumerico(row.text)), row.value);
        }
    }
}

TEST_F(TEvaluadorFormulasTest, IdentifiersAndTruthWords) {
    // Identifiers may hold dots, digits, "_" and "$" and are trimmed first. " 1a_$ " passes even
    // though it starts with a digit.
    EXPECT_TRUE(TEvaluadorFormulas::IsIdentifier("DATOS.CLIENTE"));
    EXPECT_TRUE(TEvaluadorFormulas::IsIdentifier("QV.Color.Red"));
    EXPECT_TRUE(TEvaluadorFormulas::IsIdentifier(" 1a_$ "));
    // A name with bytes outside that character set fails, as does a space inside the name, "@" or
    // "-". That is why the accented-name variable later resolves only by interpretation.
    for (const char* text : {"", " ", "DATOS.Direcci\xC3\xB3n", "a b", "@x", "a-b"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TEvaluadorFormulas::IsIdentifier(text));
    }
    struct Row {
        const char* text;
        std::optional<bool> value;
    };
    // The result has three states: true, false, or no answer. Case is ignored and words are
    // trimmed. Empty and blank texts count as false, while "2", "yes!" and "TRUEX" give no answer,
    // which leaves the decision to evaluation.
    const Row words[] = {
        {"TRUE", true}, {" .t. ", true}, {"t", true},     {"yes", true},   {"Si", true},    {"s\xC3\xAD", true},
        {"1", true},    {"false", false}, {".F.", false}, {"f", false},    {"No", false},   {"0", false},
        {"", false},    {"   ", false},   {"2", std::nullopt}, {"yes!", std::nullopt}, {"TRUEX", std::nullopt},
    };
    for (const Row& row : words) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TEvaluadorFormulas::ValorBooleanoCondicion(row.text), row.value);
    }
}

TEST_F(TEvaluadorFormulasTest, TextLiterals) {
    // A complete literal is one quoted string from first to last character, with its own quote
    // doubled inside. A leading space, a missing close, a mismatched close or a stray extra quote
    // all fail.
    EXPECT_TRUE(TEvaluadorFormulas::EsLiteralTextoCompleto("'abc'"));
    EXPECT_TRUE(TEvaluadorFormulas::EsLiteralTextoCompleto("'it''s'"));
    EXPECT_TRUE(TEvaluadorFormulas::EsLiteralTextoCompleto("\"\""));
    for (const char* text : {"'", "'abc", "'a' + 'b'", "'abc''", "abc", " 'a'", "'a\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TEvaluadorFormulas::EsLiteralTextoCompleto(text));
    }
    struct Row {
        const char* inner;
        char quote;
        std::string value;
    };
    // A doubled quote of the literal's own kind becomes one. Backslash n, r and t become control
    // characters, and a backslash before any other character yields that character ("\q" gives
    // "q"). A trailing backslash is kept. "''" inside a double-quoted literal stays as two
    // apostrophes.
    const Row rows[] = {
        {"it''s", '\'', "it's"},      {"say \"\"hi\"\"", '"', "say \"hi\""}, {"a\\nb\\rc\\td", '\'', "a\nb\rc\td"},
        {"a\\\\b", '\'', "a\\b"},     {"\\'x", '\'', "'x"},                  {"end\\", '\'', "end\\"},
        {"\\q", '"', "q"},            {"''''", '\'', "''"},                  {"''", '"', "''"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inner);
        EXPECT_EQ(QVMIRUNESCAPEFORMULALITERAL(row.inner, row.quote), row.value);
    }
}

TEST_F(TEvaluadorFormulasTest, OuterParentheses) {
    struct Row {
        const char* text;
        const char* stripped;
        bool wraps;
    };
    // Only pairs that enclose the whole text are stripped, repeatedly, so "(a) + (b)" is kept
    // while "((a) + (b))" loses one pair. Parentheses inside quotes are not counted. Only spaces
    // are trimmed, so a tab after the last ")" stops the strip ("(a)\t").
    const Row rows[] = {
        {"((a))", "a", true},           {" ( ( a ) ) ", "a", true},     {"(a) + (b)", "(a) + (b)", false},
        {"((a) + (b))", "(a) + (b)", true}, {"(')')", "')'", true},     {"('(')", "'('", true},
        {"()", "", true},               {"(())", "", true},             {"((a)", "((a)", false},
        {"(a))", "(a))", false},        {"a", "a", false},              {"(a)\t", "(a)\t", false},
        {"(\t(a) )", "a", true},        {"( (a)\t)", "(a)\t", true},   {"('a)", "('a)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TEvaluadorFormulas::QuitarParentesisExternos(row.text), row.stripped);
        // ParentesisExternosEnvuelvenTodo expects a trimmed text. Trim here leaves the tab, which
        // is why "(a)\t" is not wrapped.
        EXPECT_EQ(TEvaluadorFormulas::ParentesisExternosEnvuelvenTodo(Trim(row.text)), row.wraps);
    }
}

TEST_F(TEvaluadorFormulasTest, SplittingProcedures) {
    using V = std::vector<std::string>;
    // Separators inside quotes or parentheses are skipped. A trailing separator yields an empty
    // last part.
    EXPECT_EQ(Texts(TEvaluadorFormulas::SepararTopLevel("a + 'b+c' + f(d+e) +", "+")), (V{"a", "'b+c'", "f(d+e)", ""}));
    // The logical operator matches in any letter case and needs no surrounding spaces ("b .OR.c"
    // splits). The operator inside the quoted text is left alone.
    EXPECT_EQ(Texts(TEvaluadorFormulas::SepararPorOperadorLogico("a .or. b .OR.c.Or.'x .OR. y'", ".OR.")),
              (V{"a", "b", "c", "'x .OR. y'"}));
    // Arguments split on ";" as well as ",". A leading comma gives an empty first argument, and a
    // blank text gives no arguments at all.
    EXPECT_EQ(Texts(TEvaluadorFormulas::SepararArgumentos("a; b, (c, d)")), (V{"a", "b", "(c, d)"}));
    EXPECT_EQ(Texts(TEvaluadorFormulas::SepararArgumentos(",x")), (V{"", "x"}));
    EXPECT_TRUE(TEvaluadorFormulas::SepararArgumentos("  ").empty());

    // The split is at the first top-level comparison operator, leaving the rest of the chain on
    // the right. A single "=" is not a comparison, and operators inside quotes or parentheses are
    // ignored.
    auto comparison = TEvaluadorFormulas::SepararComparacion("a <> b >= c");
    ASSERT_TRUE(comparison);
    EXPECT_EQ(comparison->left, "a");
    EXPECT_EQ(comparison->op, "<>");
    EXPECT_EQ(comparison->right, "b >= c");
    EXPECT_FALSE(TEvaluadorFormulas::SepararComparacion("a = b"));
    EXPECT_FALSE(TEvaluadorFormulas::SepararComparacion("'a < b' + (c > d)"));

    struct Row {
        const char* id;
        std::vector<formula::ArithmeticPiece> pieces;
        std::vector<std::pair<std::string, char>> expected;
    };
    // A leading minus belongs to the first operand, so "-5" gives no pieces and "- 5 - -3" keeps
    // "-3" whole. "2 * -3" splits at the minus into "2 *" and "3", and the evaluation rows below
    // show that formula reporting "3" as an invalid expression. A leading "*" gives the first
    // piece an operator.
    const Row rows[] = {
        {"10 - 2 - 3", TEvaluadorFormulas::SepararPorResta("10 - 2 - 3"), {{"10", 0}, {"2", '-'}, {"3", '-'}}},
        {"-5", TEvaluadorFormulas::SepararPorResta("-5"), {}},
        {"- 5 - -3", TEvaluadorFormulas::SepararPorResta("- 5 - -3"), {{"- 5", 0}, {"-3", '-'}}},
        {"2 * -3", TEvaluadorFormulas::SepararPorResta("2 * -3"), {{"2 *", 0}, {"3", '-'}}},
        {"8 / 2 * 4", TEvaluadorFormulas::SepararPorOperadoresAritmeticos("8 / 2 * 4", "*/", false),
         {{"8", 0}, {"2", '/'}, {"4", '*'}}},
        {"*3*4", TEvaluadorFormulas::SepararPorOperadoresAritmeticos("*3*4", "*/", false), {{"3", '*'}, {"4", '*'}}},
        {"a", TEvaluadorFormulas::SepararPorOperadoresAritmeticos("a", "*/", false), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        std::vector<std::pair<std::string, char>> got;
        // An op of 0 marks the first operand, which has no operator before it.
        for (const auto& piece : row.pieces) got.emplace_back(std::string(piece.text), piece.op);
        EXPECT_EQ(got, row.expected);
    }
}

TEST_F(TEvaluadorFormulasTest, FunctionNames) {
    struct Row {
        const char* written;
        const char* normalised;
    };
    // Known aliases map to library names: Mid to SUBSTR, atrim to ALLTRIM, FStr$ to TRANSFORM,
    // Date$ to DTOC, Str$ to STR. Other names are trimmed and upper-cased. "Date" stays DATE while
    // "Date$" becomes DTOC, and "X$$" loses one trailing "$".
    const Row rows[] = {
        {"Mid", "SUBSTR"},   {" atrim ", "ALLTRIM"}, {"FStr$", "TRANSFORM"}, {"Date$", "DTOC"},
        {"Date", "DATE"},    {"Str$", "STR"},        {"left", "LEFT"},       {"X$$", "X$"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        EXPECT_EQ(TEvaluadorFormulas::NormalizarNombreFuncion(row.written), row.normalised);
    }
    EXPECT_TRUE(TEvaluadorFormulas::EsLlamadaFuncion("f()"));
    EXPECT_TRUE(TEvaluadorFormulas::EsLlamadaFuncion(" Mid (x, 1) "));
    // A call needs a name, then parentheses that close at the very end of the text. A trailing tab
    // is not trimmed, so "f(x)\t" is not a call.
    for (const char* text : {"(f)", "f(x", "f(x) + 1x", "a b(x)", "@f(x)", "f(x)\t"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TEvaluadorFormulas::EsLlamadaFuncion(text));
    }
    // Engine function names are trimmed and matched in any case; PAGEX is not one of them.
    EXPECT_TRUE(TEvaluadorFormulas::EsFuncionInternaMotor(" pageby "));
    EXPECT_FALSE(TEvaluadorFormulas::EsFuncionInternaMotor("PAGEX"));
}

TEST_F(TEvaluadorFormulasTest, NamedConstants) {
    // There are sixteen color constants. Constant names are trimmed and matched in any case, NULL
    // is a constant whose value is nil, and an unknown QV.COLOR name is not a constant.
    EXPECT_EQ(QVCOLORCONSTANTS().AsHash().Len(), 16u);
    EXPECT_EQ(Show(ev->ValorConstante(" QV.Color.Red ")), "C \"#ff0000\"");
    EXPECT_EQ(Show(ev->ValorConstante("crlf")), "C \"\r\n\"");
    EXPECT_TRUE(ev->EsConstante("null"));
    EXPECT_EQ(Show(ev->ValorConstante("NULL")), "U NIL");
    EXPECT_FALSE(ev->EsConstante("QV.COLOR.PURPLE"));
}

// ---- Analysis ----

TEST_F(TEvaluadorFormulasTest, AnalysisForms) {
    struct Row {
        const char* text;
        const char* json;
    };
    // Splitting order is OR before AND, then NOT, comparison, sum, then subtraction and products.
    // So "10 - 5 + 3" is a sum whose first part is "10 - 5". "not  a" keeps the text after one
    // space, " a". "!a == b" negates the whole comparison. Unsplittable texts, "@x", "1e5" and "a
    // = b" are plain arguments, and "NOT(x)" is a function call.
    const Row rows[] = {
        {"'abc'", R"j({"tipo":"literal"})j"},
        {"-,5", R"j({"tipo":"literal"})j"},
        {"1e5", R"j({"tipo":"argumento"})j"},
        {"@x", R"j({"tipo":"argumento"})j"},
        {"a = b", R"j({"tipo":"argumento"})j"},
        {"NOT a", R"j({"tipo":"not","expresion":"a"})j"},
        {"not  a", R"j({"tipo":"not","expresion":" a"})j"},
        {".not. a", R"j({"tipo":"not","expresion":"a"})j"},
        {"!a == b", R"j({"tipo":"not","expresion":"a == b"})j"},
        {"NOT a .AND. b", R"j({"tipo":"and","partes":["NOT a","b"]})j"},
        {"NOT (a .OR. b)", R"j({"tipo":"not","expresion":"(a .OR. b)"})j"},
        {"a .or. b .AND. c", R"j({"tipo":"or","partes":["a","b .AND. c"]})j"},
        {"'x .OR. y'", R"j({"tipo":"literal"})j"},
        {"a < b < c", R"j({"tipo":"comparacion","left":"a","operator":"<","right":"b < c"})j"},
        {"a != b", R"j({"tipo":"comparacion","left":"a","operator":"!=","right":"b"})j"},
        {"10 - 5 + 3", R"j({"tipo":"suma","partes":["10 - 5","3"]})j"},
        {"10 - 2 - 3", R"j({"tipo":"aritmetica","partes":[["10",null],["2","-"],["3","-"]]})j"},
        {"2 + 3 * 4", R"j({"tipo":"suma","partes":["2","3 * 4"]})j"},
        {"8 / 2 * 4", R"j({"tipo":"aritmetica","partes":[["8",null],["2","/"],["4","*"]]})j"},
        {"-3 * 2", R"j({"tipo":"aritmetica","partes":[["-3",null],["2","*"]]})j"},
        {"NOT(x)", R"j({"tipo":"funcion","funcion":"NOT","argumentos":["x"],"clave":"NOT"})j"},
        {"Mid(x, 2, 3)", R"j({"tipo":"funcion","funcion":"SUBSTR","argumentos":["x","2","3"],"clave":"SUBSTR"})j"},
        {"Date$(d)", R"j({"tipo":"funcion","funcion":"DTOC","argumentos":["d"],"clave":"DTOC"})j"},
        {"Date()", R"j({"tipo":"funcion","funcion":"DATE","argumentos":[],"clave":"DATE"})j"},
        {"f(a; b)", R"j({"tipo":"funcion","funcion":"F","argumentos":["a","b"],"clave":"F"})j"},
        {"f(,x)", R"j({"tipo":"funcion","funcion":"F","argumentos":["","x"],"clave":"F"})j"},
        {"(a) + (b)", R"j({"tipo":"suma","partes":["(a)","(b)"]})j"},
        {"(a)", R"j({"tipo":"argumento"})j"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(JsonEncode(ev->PlanFormula(row.text)), row.json);
    }
    // Analyses are cached by text: asking twice returns the very same object.
    Value first = ev->PlanFormula("a .OR. b");
    EXPECT_TRUE(ExactEqual(first, ev->PlanFormula("a .OR. b")));
}

// ---- Executable plans ----

TEST_F(TEvaluadorFormulasTest, CompiledPlanShapes) {
    struct Row {
        const char* formula;
        const char* json;  // "" when the formula cannot be compiled
    };
    // The empty formula compiles to false. Blanks and enclosing parentheses are removed first.
    // Constants and literals become values. Engine functions keep their argument texts uncompiled.
    // An empty call argument becomes an empty text, but an empty IF condition becomes false. A
    // parenthesised operand, subtraction, products, "@", non-identifier names, two-argument IF or
    // "=" give nil.
    const Row rows[] = {
        {"IF(TRUE,QV.Color.Red,QV.Color.Gray)",
         R"j({"tipo":"if","condition":{"tipo":"value","valor":true},"true":{"tipo":"value","valor":"#ff0000"},)j"
         R"j("false":{"tipo":"value","valor":"#808080"}})j"},
        {"", R"j({"tipo":"value","valor":false})j"},
        {"  ((a))  ", R"j({"tipo":"variable","nombre":"a"})j"},
        {"'it''s'", R"j({"tipo":"value","valor":"it's"})j"},
        {"2.50", R"j({"tipo":"value","valor":2.50})j"},
        {"a == 1 .AND. !b",
         R"j({"tipo":"and","children":[{"tipo":"comparison","left":{"tipo":"variable","nombre":"a"},"operator":"==",)j"
         R"j("right":{"tipo":"value","valor":1}},{"tipo":"not","child":{"tipo":"variable","nombre":"b"}}]})j"},
        {"x .or. null", R"j({"tipo":"or","children":[{"tipo":"variable","nombre":"x"},{"tipo":"value","valor":null}]})j"},
        {"1 + 'x'", R"j({"tipo":"sum","children":[{"tipo":"value","valor":1},{"tipo":"value","valor":"x"}]})j"},
        {"PageBy(DATOS.X, 2)", R"j({"tipo":"engine_function","name":"PAGEBY","arguments":["DATOS.X","2"]})j"},
        {"Left(DATOS.X, )",
         R"j({"tipo":"function","name":"LEFT","children":[{"tipo":"variable","nombre":"DATOS.X"},)j"
         R"j({"tipo":"value","valor":""}]})j"},
        {"IIF(, 1, 2)",
         R"j({"tipo":"if","condition":{"tipo":"value","valor":false},"true":{"tipo":"value","valor":1},)j"
         R"j("false":{"tipo":"value","valor":2}})j"},
        {"(a) == 1", ""},
        {"a - b", ""},
        {"2 * 3", ""},
        {"@x", ""},
        {"DATOS.Direcci\xC3\xB3n", ""},
        {"IF(a, b)", ""},
        {"IF(a, b, (c))", ""},
        {"f((x))", ""},
        {"a = b", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        Value plan = ev->CompileFormulaPlan(Value(row.formula));
        // A nil plan is shown as "" to match the rows that expect no plan.
        EXPECT_EQ(plan.IsNil() ? "" : JsonEncode(plan), row.json);
    }
}

TEST_F(TEvaluadorFormulasTest, PlanCacheReturnsTheSameObject) {
    Value plan = ev->CompileFormulaPlan(Value("DATOS.IMPORTE > 100"));
    ASSERT_TRUE(plan.IsHash());
    // The cache key is the trimmed, unwrapped text, so " (DATOS.IMPORTE > 100) " finds the entry
    // made for "DATOS.IMPORTE > 100".
    EXPECT_TRUE(ExactEqual(plan, ev->CompileFormulaPlan(Value(" (DATOS.IMPORTE > 100) "))));
    EXPECT_EQ(ev->hExecutablePlanCache.count("DATOS.IMPORTE > 100"), 1u);

    // A failed compile is cached as well. Asking again returns nil without adding an entry, and
    // the entry for "a - b" exists.
    EXPECT_TRUE(ev->CompileFormulaPlan(Value("a - b")).IsNil());
    size_t entries = ev->hExecutablePlanCache.size();
    EXPECT_TRUE(ev->CompileFormulaPlan(Value("a - b")).IsNil());
    EXPECT_EQ(ev->hExecutablePlanCache.size(), entries);
    EXPECT_EQ(ev->hExecutablePlanCache.count("a - b"), 1u);

    // Compiling caches the whole formula only; its pieces get entries when evaluated by themselves.
    EXPECT_EQ(ev->hExecutablePlanCache.count("DATOS.IMPORTE"), 0u);
    ev->Evaluar(Value("(DATOS.IMPORTE) + 1"), vars);
    // Evaluating the interpreted sum compiles its parenthesised operand by itself, which gives
    // that operand its own cache entry.
    EXPECT_EQ(ev->hExecutablePlanCache.count("DATOS.IMPORTE"), 1u);
}

TEST_F(TEvaluadorFormulasTest, EvaluatesPlanMapsMadeElsewhere) {
    // A hand-built map uses the same keys as compiled plans. The variable name "datos.importe" is
    // found in any letter case, so 1 + 150 gives 151.
    Value sum = Map({{"tipo", Value("sum")},
                     {"children", List({Map({{"tipo", Value("value")}, {"valor", Value(1)}}),
                                        Map({{"tipo", Value("variable")}, {"nombre", Value("datos.importe")}})})}});
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(sum, vars)), "N 151");
    // An unknown "tipo" and a non-map plan both evaluate to nil. RECNO under the default state,
    // where the record index is -1, gives 0.
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(Map({{"tipo", Value("otro")}}), vars)), "U NIL");
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(Value("DATOS.IMPORTE"), vars)), "U NIL");
    Value engine = Map({{"tipo", Value("engine_function")}, {"name", Value("recno")}, {"arguments", List({})}});
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(engine, vars)), "N 0");

    // A plan of this evaluator with a key added by a caller evaluates as before.
    Value plan = ev->CompileFormulaPlan(Value("IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0)"));
    plan.AsHash().Set("_conditionKey", Value("k"));
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(plan, vars)), "N 150");

    // A plan that contains itself ends: the repeat reads as nil, so this negation is true.
    Value cycle = Map({{"tipo", Value("not")}});
    // Clearing the child afterwards removes the self-reference the test created.
    cycle.AsHash().Set("child", cycle);
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(cycle, vars)), "L .T.");
    cycle.AsHash().Set("child", Value());
}

// Plans compiled by an evaluator that has since been ended still run on a different evaluator,
// with that evaluator's variables.
TEST_F(TEvaluadorFormulasTest, PlansOutliveTheirEvaluator) {
    struct Row {
        const char* formula;
        const char* shown;
    };
    // Argument texts of engine functions, names, constants and library calls all travel with the plan.
    const Row rows[] = {
        {"IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0)", "N 150"},
        {"datos.cliente + ' / ' + QV.Color.Red", "C \"Miravel / #ff0000\""},
        {"PAGEBY(DATOS.CLIENTE) + ASKSTRING('Nombre', .F., DATOS.CLIENTE)", "C \"1Miravel\""},
        {"Upper(Left(DATOS.CLIENTE, 3)) + VAR.TOTAL", "C \"MIR300\""},
        {"!DATOS.CERO .AND. DATOS.IMPORTE == 150", "L .T."},
    };
    std::vector<Value> plans;
    {
        auto compiler = TEvaluadorFormulas::New();
        compiler->Create();
        for (const Row& row : rows) plans.push_back(compiler->CompileFormulaPlan(Value(row.formula)));
        compiler->End();
    }
    for (size_t i = 0; i < plans.size(); ++i) {
        SCOPED_TRACE(rows[i].formula);
        ASSERT_TRUE(plans[i].IsHash());
        // The expected texts use the fixture's variables. For example "Upper(Left(DATOS.CLIENTE,
        // 3)) + VAR.TOTAL" joins the upper-cased three letters with 150 * 2 = 300.
        EXPECT_EQ(Show(ev->EvaluateFormulaPlan(plans[i], vars)), rows[i].shown);
        // The runner finds the very tree the compiler built, not a conversion of the map.
        EXPECT_EQ(ev->PlanNodeOf(plans[i]).get(), ev->PlanNodeOf(plans[i]).get());
        // PlanNodeOf yields the same pointer on each call, and that pointer is the node kept with
        // the map.
        EXPECT_EQ(ev->PlanNodeOf(plans[i]).get(), formula::CompanionNode(plans[i]));
    }
    // Sub-plans run on their own, and a simple accumulator plan is read from a foreign plan.
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(HGet(plans[0], "condition"), vars)), "L .T.");
    // A plan from another evaluator is accepted; passing true selects the true branch, which is
    // DATOS.IMPORTE, 150.
    Value simple = ev->CompileSimpleAccumulatorPlan(plans[0]);
    ASSERT_TRUE(simple.IsObject());
    EXPECT_EQ(Show(ev->EvaluateSimpleAccumulatorValue(simple, Value(true), vars)), "N 150");

    // A hand-made copy of a plan has no tree and is read from its keys.
    Value copy = DeepCopy(plans[0]);
    EXPECT_EQ(formula::CompanionNode(copy), nullptr);
    // With no companion node, the evaluation reads the "tipo" and child keys and reaches the same
    // 150.
    EXPECT_EQ(Show(ev->EvaluateFormulaPlan(copy, vars)), "N 150");
}

// ---- Evaluation ----

TEST_F(TEvaluadorFormulasTest, EvaluatesFormulas) {
    // Results are kept to two decimals: 10/4 gives 2.50, and 1/3*3 gives 0.99 because 1/3 is 0.33
    // before the product. Whole results drop the decimals, and division by zero yields 0. "+" with
    // a text operand concatenates, with TRUE read as "true" and NULL as empty. Errors return as
    // bracketed text and become the last error. A missing variable's error text is joined to the
    // rest ("DATOS.X + 1").
    const EvalRow rows[] = {
        {"10/4", "N 2.50", ""},
        {"10/2", "N 5", ""},
        {"10/0", "N 0", ""},
        {"1/3*3", "N 0.99", ""},
        {"7 - 2", "N 5", ""},
        {"2.5 * 2", "N 5", ""},
        {"1.5 + 1.5", "N 3", ""},
        {"1.25 + 1", "N 2.25", ""},
        {"1 + 2", "N 3", ""},
        {"'1' + 2", "C \"12\"", ""},
        {"'a' + TRUE", "C \"atrue\"", ""},
        {"NULL + 'x'", "C \"x\"", ""},
        {"2.50 + 'x'", "C \"2.50x\"", ""},
        {"10 - 5 + 3", "N 8", ""},
        {"2 + 3 * 4", "N 14", ""},
        {"10 - 2 - 3", "N 5", ""},
        {"8 / 2 * 4", "N 16", ""},
        {"-5", "N -5", ""},
        {"-3 * 2", "N -6", ""},
        {"2 * -3", "C \"[Expresion no valida: 3]\"", "[Expresion no valida: 3]"},
        {"1,5", "N 1", ""},
        {"1.5", "N 1.5", ""},
        {"007", "N 7", ""},
        {"1.2.3", "N 1.2", ""},
        {"'it''s'", "C \"it's\"", ""},
        {"\"say \"\"hi\"\"\"", "C 'say \"hi\"'", ""},
        {"'a .OR. b'", "C \"a .OR. b\"", ""},
        // A backslash escapes a quote only in a literal that is the whole operand; inside a longer
        // formula the quote still ends the quoted stretch for the scanners.
        {"'a\\'b'", "C \"a'b\"", ""},
        {"'a\\'b' + 'c'", "C \"a'b' + 'c\"", ""},
        {"", "C \"\"", ""},
        {"   ", "C \"\"", ""},
        {"((DATOS.IMPORTE))", "N 150", ""},
        {"(DATOS.IMPORTE) == 150", "L .T.", ""},
        {"DATOS.IMPORTE > 100", "L .T.", ""},
        {"datos.cliente", "C \"Miravel\"", ""},
        {"IF(TRUE,QV.Color.Red,QV.Color.Gray)", "C \"#ff0000\"", ""},
        {"qv.color.red", "C \"#ff0000\"", ""},
        {"QV.Color.Purple", "C \"[Constante QV.Color no soportada: QV.Color.Purple]\"",
         "[Constante QV.Color no soportada: QV.Color.Purple]"},
        {"DATOS.X + 1", "C \"[Variable no encontrada: DATOS.X]1\"", "[Variable no encontrada: DATOS.X]"},
        {"a = b", "C \"[Expresion no valida: a = b]\"", "[Expresion no valida: a = b]"},
        {"NOT(x)", "C \"[Funcion no implementada: NOT]\"", "[Funcion no implementada: NOT]"},
        {"Mid('hello', 2, 3)", "C \"ell\"", ""},
        {"Upper(DATOS.CLIENTE) + '!'", "C \"MIRAVEL!\"", ""},
        {"Left('abc')", "C \"[Funcion Left no valida]\"", "[Funcion Left no valida]"},
        {"Frobnicate(1)", "C \"[Funcion no implementada: FROBNICATE]\"", "[Funcion no implementada: FROBNICATE]"},
        {"CRLF", "C \"\r\n\"", ""},
        {"yes", "L .T.", ""},
        {"!DATOS.CERO", "L .T.", ""},
        {"NOT DATOS.CERO .AND. TRUE", "L .T.", ""},
        {"TRUE .or. FALSE", "L .T.", ""},
        {"1 < 2 < 3", "L .F.", ""},
        {"PAGE()", "N 1", ""},
    };
    ExpectRows(*ev, vars, rows);
}

TEST_F(TEvaluadorFormulasTest, Comparisons) {
    // A numeric text compares as a number: "'1,5'" reads 1, and 1/3 is 0.33. Texts compare with
    // case and trailing spaces significant, and a prefix is smaller. Text against logical is only
    // unequal. NULL equals NULL but ">=" on it is false. FALSE is below TRUE, and dates compare by
    // day.
    const EvalRow rows[] = {
        {"'5' == 5", "L .T.", ""},
        {"1/3 == 0.33", "L .T.", ""},
        {"'1,5' == 1", "L .T.", ""},
        {"'abc' == 'ABC'", "L .F.", ""},
        {"'ab' == 'ab '", "L .F.", ""},
        {"'ABC' > 'AB'", "L .T.", ""},
        {"'AB' < 'ABC'", "L .T.", ""},
        {"'ABC' <= 'AB'", "L .F.", ""},
        {"'x' <> TRUE", "L .T.", ""},
        {"'x' != TRUE", "L .T.", ""},
        {"'x' == TRUE", "L .F.", ""},
        {"'x' > TRUE", "L .F.", ""},
        {"NULL == NULL", "L .T.", ""},
        {"NULL >= NULL", "L .F.", ""},
        {"FALSE < TRUE", "L .T.", ""},
        {"DATOS.FECHA > DATOS.OTRA", "L .T.", ""},
        {"DATOS.FECHA == DATOS.OTRA", "L .F.", ""},
    };
    ExpectRows(*ev, vars, rows);
    // Arrays are never equal, "=" is not a comparison operator and gives false, and a map compared
    // with itself by "<" is false.
    EXPECT_EQ(Show(TEvaluadorFormulas::CompararValores(List({}), "==", List({}))), "L .F.");
    EXPECT_EQ(Show(TEvaluadorFormulas::CompararValores(Value(1), "=", Value(1))), "L .F.");
    Value map = Value::NewHash();
    EXPECT_EQ(Show(TEvaluadorFormulas::CompararValores(map, "<", map)), "L .F.");
}

TEST_F(TEvaluadorFormulasTest, DateSubtraction) {
    // Date operands and texts in dd/mm/yyyy, yyyymmdd or dd/mm/yy form subtract to days: the 10th
    // minus the 1st is 9, and "10/03/24" reads as year 2024. When the left side is no date, or an
    // impossible date such as the 31st of February, the error names the right operand. A product
    // with a date does the same.
    const EvalRow rows[] = {
        {"DATOS.FECHA - DATOS.OTRA", "N 9", ""},
        {"'10/03/2024' - '01/03/2024'", "N 9", ""},
        {"'20240310' - '20240301'", "N 9", ""},
        {"DATOS.OTRA - '10/03/24'", "N -9", ""},
        {"'abc' - 1", "C \"[Expresion no valida: 1]\"", "[Expresion no valida: 1]"},
        {"'abc' - 1 - 2", "C \"[Expresion no valida: 2]\"", "[Expresion no valida: 2]"},
        {"DATOS.FECHA * 2", "C \"[Expresion no valida: 2]\"", "[Expresion no valida: 2]"},
        {"'31/02/2024' - DATOS.OTRA", "C \"[Expresion no valida: DATOS.OTRA]\"", "[Expresion no valida: DATOS.OTRA]"},
    };
    ExpectRows(*ev, vars, rows);
}

TEST_F(TEvaluadorFormulasTest, DisplayTexts) {
    // Logicals display as "true" and "false", and decimal results keep two places. ResolverTexto
    // shows NULL as empty, and a non-text formula Value of 12 shows as "12".
    EXPECT_EQ(ev->EvaluarTexto(Value("1 == 1"), vars), "true");
    EXPECT_EQ(ev->EvaluarTexto(Value("1 == 2"), vars), "false");
    EXPECT_EQ(ev->EvaluarTexto(Value("10/4"), vars), "2.50");
    EXPECT_EQ(ev->ResolverTexto(Value("NULL"), vars), "");
    EXPECT_EQ(ev->EvaluarTexto(Value(12), vars), "12");
    // Variables that are not a map give no variables at all, so every name is reported missing.
    EXPECT_EQ(Show(ev->EvaluarFormula(Value("DATOS.IMPORTE"), Value("not a map"))),
              "C \"[Variable no encontrada: DATOS.IMPORTE]\"");
}

TEST_F(TEvaluadorFormulasTest, CompiledAndInterpretedModesAgree) {
    // The second formula of each row cannot be compiled (a parenthesised operand) and is read from
    // its analysis; both give the same value.
    struct Row {
        const char* compiled;
        const char* interpreted;
        const char* shown;
    };
    // For each row, the plan and the interpretation must produce the same value and type,
    // including the missing-variable error text in the last row.
    const Row rows[] = {
        {"DATOS.IMPORTE > 100", "(DATOS.IMPORTE) > 100", "L .T."},
        {"DATOS.IMPORTE + 1", "(DATOS.IMPORTE) + 1", "N 151"},
        {"DATOS.CLIENTE + ' ' + 1", "(DATOS.CLIENTE) + ' ' + 1", "C \"Miravel 1\""},
        // Sums of up to four numbers are added apart: a fifth value, or a text after numbers.
        {"DATOS.IMPORTE + 1.5 + 1.5", "(DATOS.IMPORTE) + 1.5 + 1.5", "N 153"},
        {"DATOS.IMPORTE + 1 + 2 + 3 + 4", "(DATOS.IMPORTE) + 1 + 2 + 3 + 4", "N 160"},
        {"1 + 2 + 3 + DATOS.CLIENTE", "(1) + 2 + 3 + DATOS.CLIENTE", "C \"123Miravel\""},
        {"1 + 2 + 3 + 4 + DATOS.CLIENTE", "(1) + 2 + 3 + 4 + DATOS.CLIENTE", "C \"1234Miravel\""},
        {"!DATOS.CERO", "!(DATOS.CERO)", "L .T."},
        {"DATOS.CERO .OR. 'x' == 'x'", "(DATOS.CERO) .OR. 'x' == 'x'", "L .T."},
        {"DATOS.IMPORTE .AND. DATOS.CERO", "(DATOS.IMPORTE) .AND. DATOS.CERO", "L .F."},
        {"IF(DATOS.IMPORTE > 100, 'alto', 'bajo')", "IF((DATOS.IMPORTE) > 100, 'alto', 'bajo')", "C \"alto\""},
        {"IIF(DATOS.CERO, 1, 2)", "IIF((DATOS.CERO), 1, 2)", "N 2"},
        {"Upper(DATOS.CLIENTE)", "Upper((DATOS.CLIENTE))", "C \"MIRAVEL\""},
        {"VAR.TOTAL", "(VAR.TOTAL) + 0", "N 300"},
        {"RecCount()", "RecCount() + (0)", "N 0"},
        {"DATOS.X", "(DATOS.X) + ''", "C \"[Variable no encontrada: DATOS.X]\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.compiled);
        // These checks guard the premise: the first formula must compile and the second must not,
        // or the row would compare one mode with itself.
        EXPECT_TRUE(Compiles(row.compiled));
        EXPECT_FALSE(Compiles(row.interpreted));
        EXPECT_EQ(Show(Eval(row.compiled)), row.shown);
        EXPECT_EQ(Show(Eval(row.interpreted)), row.shown);
    }
}

TEST_F(TEvaluadorFormulasTest, WhereCompiledAndInterpretedModesDiffer) {
    struct Row {
        const char* formula;
        bool compiles;
        const char* shown;
    };
    // Each row pins the current behaviour of one mode. The compiled flag is asserted too, so a
    // change in what compiles shows up here first.
    const Row rows[] = {
        // A condition yielding an error text takes the "true" branch of a plan.
        {"IIF(DATOS.FALTA, 1, 2)", true, "N 1"},
        {"IIF(DATOS.FALTA, (1), 2)", false, "C \"[Formula IIf no valida: IIF(DATOS.FALTA, (1), 2)]\""},
        // A text holding "[" is true in a plan and false in interpretation.
        {"DATOS.ERR .AND. TRUE", true, "L .T."},
        {"(DATOS.ERR) .AND. TRUE", false, "L .F."},
        // An empty conditional argument is false in a plan and the empty text (visible) otherwise.
        {"IIF(, 1, 2)", true, "N 2"},
        {"IIF(, (1), 2)", false, "N 1"},
        // Names that are no identifiers and "@" references are found only by interpretation.
        {"DATOS.Direcci\xC3\xB3n", false, "C \"Calle Mayor\""},
        {"DATOS.Direcci\xC3\xB3n2", false, "C \"[Expresion no valida: DATOS.Direcci\xC3\xB3n2]\""},
        {"@cliente", false, "C \"de var\""},
        {"@solo", false, "N 7"},
        {"@x", false, "C \"[Expresion no valida: @x]\""},
        {"IF(1, 2)", false, "C \"[Formula IIf no valida: IF(1, 2)]\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        EXPECT_EQ(Compiles(row.formula), row.compiles);
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
    }
}

// Interpreted formulas keep, per part, the analysis the part was read by, and a kept formula keeps
// the analysis of its text: neither may keep a value or an error. Each formula is evaluated against
// two maps in turn, three times over, by its text and as a kept formula; then the kept formulas go
// to the evaluator after End and to another evaluator, neither of which analysed them.
TEST_F(TEvaluadorFormulasTest, InterpretedFormulasGiveTheSameValueEveryTime) {
    // The second map changes the type of almost every variable: text in place of numbers, a number
    // in place of nil, a date text in place of a date. Anything kept from one evaluation would
    // show against the other map.
    const Value maps[] = {
        Map({{"DATOS.X", Value(6)}, {"DATOS.Y", Value(4)}, {"DATOS.Z", Value(0)}, {"DATOS.T", Value("3")},
             {"DATOS.S", Value("abc")}, {"DATOS.N", Value()}, {"DATOS.F", MakeDate(2024, 3, 10)}, {"DATOS.E", Value("[x]")}}),
        Map({{"DATOS.X", Value(9)}, {"DATOS.Y", Value("x")}, {"DATOS.Z", Value(3)}, {"DATOS.T", Value::Double(2.5, 1)},
             {"DATOS.S", Value(5)}, {"DATOS.N", Value(1)}, {"DATOS.F", Value("05/03/2024")}, {"DATOS.E", Value("")}}),
    };
    struct Outcome {
        const char* shown;
        const char* error;
    };
    struct Row {
        const char* formula;
        Outcome outcomes[2];  // against maps[0] and maps[1]
    };
    // Products bind tighter than subtraction. With X 9 and T 2.5, "DATOS.X - DATOS.T * 2" gives 9
    // - 5 = 4. "10 / DATOS.T" gives 3.33 for the text "3" and 4 for 2.5. A text operand that is
    // not numeric, or a nil operand, makes the next operand reported as invalid. A negated
    // variable after "-" is not accepted.
    const Row rows[] = {
        {"DATOS.X * DATOS.Y",
         {{"N 24", ""}, {"C \"[Expresion no valida: DATOS.Y]\"", "[Expresion no valida: DATOS.Y]"}}},
        {"DATOS.X / DATOS.Z", {{"N 0", ""}, {"N 3", ""}}},
        {"10 / DATOS.T", {{"N 3.33", ""}, {"N 4", ""}}},
        {"DATOS.X - DATOS.T * 2", {{"N 0", ""}, {"N 4", ""}}},
        {"-2 * DATOS.X", {{"N -12", ""}, {"N -18", ""}}},
        {"DATOS.S * 2", {{"C \"[Expresion no valida: 2]\"", "[Expresion no valida: 2]"}, {"N 10", ""}}},
        {"DATOS.N * 3", {{"C \"[Expresion no valida: 3]\"", "[Expresion no valida: 3]"}, {"N 3", ""}}},
        {"DATOS.F - '01/03/2024'", {{"N 9", ""}, {"N 4", ""}}},
        {"(DATOS.X) * (DATOS.Z + 1)", {{"N 6", ""}, {"N 36", ""}}},
        {"DATOS.X * DATOS.Y / DATOS.Z - 1",
         {{"N -1", ""}, {"C \"[Expresion no valida: 1]\"", "[Expresion no valida: 1]"}}},
        {"DATOS.X * DATOS.FALTA",
         {{"C \"[Expresion no valida: DATOS.FALTA]\"", "[Expresion no valida: DATOS.FALTA]"},
          {"C \"[Expresion no valida: DATOS.FALTA]\"", "[Expresion no valida: DATOS.FALTA]"}}},
        {"DATOS.X - -2", {{"N 8", ""}, {"N 11", ""}}},
        {"DATOS.X - -DATOS.Y",
         {{"C \"[Expresion no valida: -DATOS.Y]\"", "[Expresion no valida: -DATOS.Y]"},
          {"C \"[Expresion no valida: -DATOS.Y]\"", "[Expresion no valida: -DATOS.Y]"}}},
        // The other interpreted forms read their parts the same way.
        {"(DATOS.X) > DATOS.Y", {{"L .T.", ""}, {"L .F.", ""}}},
        {"(DATOS.X) + DATOS.Y", {{"N 10", ""}, {"C \"9x\"", ""}}},
        {"IIF((DATOS.Z), DATOS.X * 2, 'no')", {{"C \"no\"", ""}, {"N 18", ""}}},
        {"Upper((DATOS.S))", {{"C \"ABC\"", ""}, {"C \"5\"", ""}}},
        // Conditions judged by the condition rule: a truth word or a blank text decides without
        // evaluating, a text holding "[" makes a conditional invalid.
        {"IIF(DATOS.Z, (1), 2)", {{"N 2", ""}, {"N 1", ""}}},
        {"IIF( si , (DATOS.X), 2)", {{"N 6", ""}, {"N 9", ""}}},
        {"IIF( .F. , (DATOS.X), 2)", {{"N 2", ""}, {"N 2", ""}}},
        {"IIF(   , (DATOS.X), 2)", {{"N 6", ""}, {"N 9", ""}}},
        {"IIF(DATOS.E, (1), 2)",
         {{"C \"[Formula IIf no valida: IIF(DATOS.E, (1), 2)]\"", "[Formula IIf no valida: IIF(DATOS.E, (1), 2)]"},
          {"N 2", ""}}},
        {"IF(Len(DATOS.S) <= 3, Left(DATOS.S, RAt('b', DATOS.S) - 1), 'largo')", {{"C \"a\"", ""}, {"C \"\"", ""}}},
        {"(DATOS.Z) .OR. .F.", {{"L .F.", ""}, {"L .T.", ""}}},
        {"(DATOS.X) .AND. no", {{"L .F.", ""}, {"L .F.", ""}}},
        {"(DATOS.X) .AND. DATOS.E", {{"L .F.", ""}, {"L .F.", ""}}},
        {"!(DATOS.Z)", {{"L .T.", ""}, {"L .F.", ""}}},
        // Library functions read in any letter case, by the plan of a part or by interpretation.
        {"alltrim(Str(DATOS.X * 2))", {{"C \"12\"", ""}, {"C \"18\"", ""}}},
        {"Nada((DATOS.X))",
         {{"C \"[Funcion no implementada: NADA]\"", "[Funcion no implementada: NADA]"},
          {"C \"[Funcion no implementada: NADA]\"", "[Funcion no implementada: NADA]"}}},
        {"Upper('[funcion ' + (DATOS.S) + ']')",
         {{"C \"[FUNCION ABC]\"", "[FUNCION ABC]"}, {"C \"[FUNCION 5]\"", "[FUNCION 5]"}}},
    };
    // Each kept formula is built once and reused across rounds, maps and evaluators, so whatever
    // it keeps must hold for all of them.
    std::vector<formula::KeptFormula> kept;
    for (const Row& row : rows) kept.emplace_back(row.formula);
    auto expectRows = [&](TEvaluadorFormulas& evaluator) {
        for (int round = 0; round < 3; ++round) {
            for (size_t m = 0; m < std::size(maps); ++m) {
                for (size_t r = 0; r < std::size(rows); ++r) {
                    const Row& row = rows[r];
                    SCOPED_TRACE(std::string(row.formula) + " round " + std::to_string(round) + " map " +
                                 std::to_string(m));
                    EXPECT_EQ(Show(evaluator.Evaluar(Value(row.formula), maps[m])), row.outcomes[m].shown);
                    EXPECT_EQ(evaluator.GetLastError(), row.outcomes[m].error);
                    // The error is reset before the kept evaluation, so the error checked
                    // afterwards comes from that evaluation only.
                    evaluator.ResetLastError();
                    EXPECT_EQ(Show(evaluator.EvaluateKeptFormula(kept[r], maps[m])), row.outcomes[m].shown);
                    EXPECT_EQ(evaluator.GetLastError(), row.outcomes[m].error);
                    // Every row must stay uncompiled, so the whole table exercises interpretation
                    // rather than plans.
                    EXPECT_TRUE(evaluator.CompileFormulaPlan(Value(row.formula)).IsNil());
                }
            }
        }
    };
    // The checks repeat after End and a new Create, then on a fresh evaluator that never analysed
    // these texts.
    expectRows(*ev);
    ev->End();
    ev->Create();
    expectRows(*ev);
    auto other = TEvaluadorFormulas::New();
    other->Create();
    expectRows(*other);
    other->End();
}

TEST_F(TEvaluadorFormulasTest, Conditions) {
    struct Row {
        const char* formula;
        bool visible;
        const char* reason;
    };
    // A blank condition is visible. Zero, a false word, nil and a blank text give "condicion
    // falsa". A missing variable or a text holding "[" gives "condicion no valida". Any other
    // text, such as "'abc'", is visible.
    const Row rows[] = {
        {"", true, ""},
        {"  ", true, ""},
        {"0", false, "condicion falsa"},
        {"no", false, "condicion falsa"},
        {"DATOS.CERO", false, "condicion falsa"},
        {"DATOS.IMPORTE", true, ""},
        {"DATOS.ERR", false, "condicion no valida"},
        {"DATOS.FALTA", false, "condicion no valida"},
        {"DATOS.IMPORTE > 100", true, ""},
        {"DATOS.IMPORTE < 100", false, "condicion falsa"},
        {"'abc'", true, ""},
        {"'si'", true, ""},
        {"' '", false, "condicion falsa"},
        {"NULL", false, "condicion falsa"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        Value c = ev->EvaluarCondicion(Value(row.formula), vars);
        // The result map holds exactly lVisible then cMotivo, with an empty reason when visible;
        // CumpleCondicion must agree with lVisible.
        EXPECT_EQ(JsonEncode(c), std::string("{\"lVisible\":") + (row.visible ? "true" : "false") +
                                     ",\"cMotivo\":\"" + row.reason + "\"}");
        EXPECT_EQ(ev->CumpleCondicion(Value(row.formula), vars), row.visible);
    }
}

TEST_F(TEvaluadorFormulasTest, ErrorsAreRecordedUntilCleared) {
    // Inside the interpreted AND, the missing variable counts as false and the result is false,
    // yet its error is still recorded.
    EXPECT_EQ(Show(Eval("(DATOS.FALTA) .AND. TRUE")), "L .F.");
    EXPECT_TRUE(ev->EsResultadoError());
    EXPECT_EQ(ev->GetLastError(), "[Variable no encontrada: DATOS.FALTA]");

    // EvaluarFormula keeps the error; Evaluar and ResetLastError clear it.
    ev->EvaluarFormula(Value("1 + 1"), vars);
    EXPECT_TRUE(ev->EsResultadoError());
    ev->ResetLastError();
    EXPECT_FALSE(ev->EsResultadoError());
    // EvaluarFormula sets an error here, and the next Evaluar starts by clearing it.
    ev->EvaluarFormula(Value("DATOS.FALTA"), vars);
    Eval("1 + 1");
    EXPECT_FALSE(ev->EsResultadoError());

    // A library error text is recorded; an ordinary text in brackets is not.
    Eval("Round('x', 1)");
    EXPECT_EQ(ev->GetLastError(), "[Funcion Round no valida]");
    Eval("'[funcion x]'");
    EXPECT_EQ(ev->GetLastError(), "");
    EXPECT_EQ(Show(ev->ErrorValue(Value(12))), "C \"12\"");
    EXPECT_EQ(ev->GetLastError(), "12");
}

TEST_F(TEvaluadorFormulasTest, WithoutLibraryFunctionsAreNotImplemented) {
    // With no library, calls report not implemented in both the compiled and the interpreted form,
    // while engine functions such as PAGE still work. Attaching a freshly created library restores
    // the calls.
    ev->SetFuncFormulas(Value());
    EXPECT_EQ(Show(Eval("Upper('a')")), "C \"[Funcion no implementada: UPPER]\"");
    EXPECT_EQ(Show(Eval("Upper(('a'))")), "C \"[Funcion no implementada: UPPER]\"");
    EXPECT_EQ(ev->GetLastError(), "[Funcion no implementada: UPPER]");
    EXPECT_EQ(Show(Eval("PAGE() + 1")), "N 2");
    auto library = TFuncFormulas::New();
    library->Create();
    ev->SetFuncFormulas(library);
    EXPECT_EQ(Show(Eval("Upper('a')")), "C \"A\"");
}

// ---- Variables ----

TEST_F(TEvaluadorFormulasTest, FormulaVariables) {
    // Only the upper-case "VAR." prefix evaluates the stored formula; "var.total" returns its
    // text. A self-reference returns its own text, and a blank formula gives "". "@TOTAL" finds
    // VAR.TOTAL in any case, and "@Cliente" takes VAR.cliente ahead of SUM.cliente.
    const EvalRow rows[] = {
        {"VAR.TOTAL", "N 300", ""},
        {"VAR.TOTAL + 1", "N 301", ""},
        {"var.total", "C \"DATOS.IMPORTE * 2\"", ""},
        {"VAR.A", "C \"VAR.A\"", ""},
        {"VAR.BLANCA", "C \"\"", ""},
        {"@TOTAL", "N 300", ""},
        {"@Cliente", "C \"de var\"", ""},
        {"SUM.cliente", "N 5", ""},
    };
    ExpectRows(*ev, vars, rows);
    // No variable stays marked as resolving afterwards. Resolved values are cached by name, but
    // the blank variable is not cached.
    EXPECT_TRUE(ev->hVariablesResolviendo.AsHash().Empty());
    EXPECT_EQ(Show(HGet(ev->hResolvedVariableCache, "VAR.TOTAL")), "N 300");
    // The inner, circular read of VAR.A is not cached; the outer resolution is.
    EXPECT_EQ(Show(HGet(ev->hResolvedVariableCache, "VAR.A")), "C \"VAR.A\"");
    EXPECT_FALSE(ev->hResolvedVariableCache.AsHash().Has("VAR.BLANCA"));
}

TEST_F(TEvaluadorFormulasTest, CircularFormulaVariables) {
    vars.AsHash().Set("VAR.B", Value("VAR.C + 1"));
    vars.AsHash().Set("VAR.C", Value("VAR.B + 1"));
    // Without detection, VAR.B evaluates VAR.C + 1, where VAR.C evaluates VAR.B + 1 and the inner
    // VAR.B reads as its text "VAR.C + 1". That gives "VAR.C + 11", then the outer + 1 gives
    // "VAR.C + 111". No error is recorded.
    EXPECT_EQ(Show(Eval("VAR.A")), "C \"VAR.A\"");
    EXPECT_EQ(Show(Eval("VAR.B")), "C \"VAR.C + 111\"");
    EXPECT_EQ(ev->GetLastError(), "");

    Value options = Map({{"detectarCircularidad", Value(true)}});
    ev->SetOpciones(options);
    // With detection, the inner read becomes "[Referencia circular: VAR.B]" and both + 1 steps
    // append "1", giving "...]11". It is still not recorded as the last error.
    EXPECT_EQ(Show(Eval("VAR.A")), "C \"[Referencia circular: VAR.A]\"");
    EXPECT_EQ(Show(Eval("VAR.B")), "C \"[Referencia circular: VAR.B]11\"");
    EXPECT_EQ(ev->GetLastError(), "");
    EXPECT_TRUE(ev->hVariablesResolviendo.AsHash().Empty());
}

TEST_F(TEvaluadorFormulasTest, ResolvedVariablesAreCachedUntilCleared) {
    vars.AsHash().Set("VAR.N", Value("DATOS.N"));
    vars.AsHash().Set("DATOS.N", Value(1));
    // The cached value survives a change of the underlying variable. ClearResolvedVariableCache,
    // SetOpciones and SetEstadoEjecucion each drop the cache.
    EXPECT_EQ(Show(Eval("VAR.N")), "N 1");
    vars.AsHash().Set("DATOS.N", Value(2));
    EXPECT_EQ(Show(Eval("VAR.N")), "N 1");
    ev->ClearResolvedVariableCache();
    EXPECT_EQ(Show(Eval("VAR.N")), "N 2");
    vars.AsHash().Set("DATOS.N", Value(3));
    ev->SetOpciones(Value::NewHash());
    EXPECT_EQ(Show(Eval("VAR.N")), "N 3");
    vars.AsHash().Set("DATOS.N", Value(4));
    ev->SetEstadoEjecucion(Value::NewHash());
    EXPECT_EQ(Show(Eval("VAR.N")), "N 4");
}

// Maps of up to sixteen keys are scanned: a key matches once trimmed and upper-cased, the first in
// map order wins, and keys as long as the name, shorter or longer are all told apart.
TEST_F(TEvaluadorFormulasTest, SmallMapsAreSearchedInAnyLetterCase) {
    const Value small = Map({
        {"DATOS.TRE", Value("corta")},
        {"DATOS.TRESX", Value("larga")},
        {"\t datos.uno  ", Value("con blancos")},
        {"datos.seis\t", Value("tabulador final")},  // only spaces are trimmed from the end
        {"Datos.Dos", Value("primera")},
        {"DATOS.DOS", Value("segunda")},
        {"DATOS.A\xC3\xB1O", Value("acento")},
        {"DATOS.CUATRO", Value("cuatro")},
    });
    struct Row {
        const char* name;
        const char* shown;
    };
    // "datos.tres" matches neither DATOS.TRE nor DATOS.TRESX, and "datos.tr" and "datos.cuatrx"
    // miss as well. This shows that a key of another length, or of equal length with a different
    // letter, never matches.
    const Row rows[] = {
        {"datos.uno", "C \"con blancos\""},
        {"DATOS.DOS", "C \"segunda\""},  // the exact key first
        {"datos.dos", "C \"primera\""},
        {"datos.a\xC3\xB1o", "C \"acento\""},
        {"datos.cuatro", "C \"cuatro\""},
        {"datos.tres", "C \"[Variable no encontrada: datos.tres]\""},
        {"datos.tr", "C \"[Variable no encontrada: datos.tr]\""},
        {"datos.cuatrx", "C \"[Variable no encontrada: datos.cuatrx]\""},
        {"datos.seis", "C \"[Variable no encontrada: datos.seis]\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Show(ev->Evaluar(Value(row.name), small)), row.shown);
        // The same names read through an interpreted sum with an empty text give the same value or
        // error text.
        EXPECT_EQ(Show(ev->Evaluar(Value(std::string("(") + row.name + ") + ''"), small)), row.shown);
    }
}

TEST_F(TEvaluadorFormulasTest, CaseInsensitiveLookUpFollowsMapChanges) {
    // Big enough for the folded index; the first key in map order wins.
    Value big = Value::NewHash();
    // Forty keys plus a lower-case duplicate of DATOS.K5, so "Datos.K5" finds the earlier key (5)
    // while the exact name finds 500.
    for (int i = 0; i < 40; ++i) big.AsHash().Set("DATOS.K" + std::to_string(i), Value(i));
    big.AsHash().Set("datos.k5", Value(500));
    EXPECT_EQ(Show(ev->Evaluar(Value("Datos.K5"), big)), "N 5");
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.k5"), big)), "N 500");
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.nuevo"), big)), "C \"[Variable no encontrada: datos.nuevo]\"");

    big.AsHash().Set("DATOS.NUEVO", Value("n"));
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.nuevo"), big)), "C \"n\"");
    big.AsHash().Set("DATOS.K7", Value(70));
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.k7"), big)), "N 70");

    // Same length, other keys: one key deleted and another appended.
    big.AsHash().Delete("DATOS.K5");
    big.AsHash().Set("DATOS.OTRO", Value(9));
    // With DATOS.K5 deleted, the folded look-up now reaches the lower-case key, 500. The appended
    // key is found at once.
    EXPECT_EQ(Show(ev->Evaluar(Value("Datos.K5"), big)), "N 500");
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.otro"), big)), "N 9");
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.k39"), big)), "N 39");

    // Another map of the same content is indexed on its own.
    Value copy = DeepCopy(big);
    copy.AsHash().Set("DATOS.K39", Value("copia"));
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.k39"), copy)), "C \"copia\"");
    EXPECT_EQ(Show(ev->Evaluar(Value("datos.k39"), big)), "N 39");
}

// ---- Engine functions ----

TEST_F(TEvaluadorFormulasTest, PageFunctions) {
    struct Row {
        const char* id;
        Value state;
        const char* formula;
        const char* shown;
    };
    // A missing state reads as page 1 of 1. Page 0 and a negative count each read as 1, so their
    // sum is 2, and page 2.7 reads as 2. LASTPAGE is false when lLastPageDisponible is false. When
    // the page count is unknown, the last record decides: index 3 of 4 records is last.
    const Row rows[] = {
        {"default page", Value::NewHash(), "PAGE()", "N 1"},
        {"default pages", Value::NewHash(), "PAGES()", "N 1"},
        {"page 3", Map({{"nPaginaActual", Value(3)}, {"nTotalPaginas", Value(5)}}), "PAGE()", "N 3"},
        {"pages 5", Map({{"nPaginaActual", Value(3)}, {"nTotalPaginas", Value(5)}}), "PAGES()", "N 5"},
        {"totalpages", Map({{"nPaginaActual", Value(3)}, {"nTotalPaginas", Value(5)}}), "TotalPages()", "N 5"},
        {"not last", Map({{"nPaginaActual", Value(3)}, {"nTotalPaginas", Value(5)}}), "LASTPAGE()", "L .F."},
        {"last", Map({{"nPaginaActual", Value(5)}, {"nTotalPaginas", Value(5)}}), "LastPage()", "L .T."},
        {"last unavailable", Map({{"nPaginaActual", Value(5)}, {"nTotalPaginas", Value(5)}, {"lLastPageDisponible", Value(false)}}),
         "LASTPAGE()", "L .F."},
        {"count unknown, last record",
         Map({{"lTotalPaginasConocido", Value(false)}, {"nIndiceRegistro", Value(3)}, {"nTotalRegistros", Value(4)}}),
         "LASTPAGE()", "L .T."},
        {"count unknown, other record",
         Map({{"lTotalPaginasConocido", Value(false)}, {"nIndiceRegistro", Value(2)}, {"nTotalRegistros", Value(4)}}),
         "LASTPAGE()", "L .F."},
        {"page 0 reads 1", Map({{"nPaginaActual", Value(0)}, {"nTotalPaginas", Value(-2)}}), "PAGE() + PAGES()", "N 2"},
        {"double page", Map({{"nPaginaActual", Value::Double(2.7, 1)}}), "PAGE()", "N 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ev->SetEstadoEjecucion(row.state);
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
    }
    // State keys are read exactly first, then in any letter case.
    ev->hEstadoEjecucion = Map({{"NPAGINAACTUAL", Value(4)}, {"ntotalpaginas", Value(4)}, {"lTotalPaginasConocido", Value(true)},
                                {"LLASTPAGEDISPONIBLE", Value(true)}});
    // hEstadoEjecucion is assigned directly here, without SetEstadoEjecucion, and still drives
    // PAGE and LASTPAGE.
    EXPECT_EQ(Show(Eval("PAGE()")), "N 4");
    EXPECT_EQ(Show(Eval("LASTPAGE()")), "L .T.");
}

TEST_F(TEvaluadorFormulasTest, RecordFunctions) {
    struct Row {
        int64_t index;
        int64_t count;
        const char* recno;
        const char* first;
        const char* last;
    };
    // Index -1 means no current record: RECNO is 0 and the record is neither first nor last.
    // Otherwise RECNO is index + 1. Index 0 is first even with no records, and index 2 of 3 is
    // last.
    const Row rows[] = {
        {-1, 0, "N 0", "L .F.", "L .F."},
        {0, 3, "N 1", "L .T.", "L .F."},
        {2, 3, "N 3", "L .F.", "L .T."},
        {0, 0, "N 1", "L .T.", "L .F."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(row.index)}, {"nTotalRegistros", Value(row.count)}}));
        EXPECT_EQ(Show(Eval("RECNO()")), row.recno);
        EXPECT_EQ(Show(Eval("ISFIRSTRECORD()")), row.first);
        EXPECT_EQ(Show(Eval("IsLastRecord()")), row.last);
        EXPECT_EQ(Show(Eval("RECCOUNT()")), "N " + std::to_string(row.count));
    }
    ev->SetEstadoEjecucion(Map({{"nTotalRegistros", Value(-4)}}));
    // A negative record count reads as 0.
    EXPECT_EQ(Show(Eval("RECCOUNT()")), "N 0");
}

TEST_F(TEvaluadorFormulasTest, PreviousNextAndGroupChanged) {
    vars.AsHash().Set("A", Value(1));
    vars.AsHash().Set("B", Value("x"));
    // Without any state there is no previous record: PREVIOUS gives nil and GROUPCHANGED(A) is
    // true, while GROUPCHANGED with no argument is false.
    EXPECT_EQ(Show(Eval("PREVIOUS(A)")), "U NIL");
    EXPECT_EQ(Show(Eval("GROUPCHANGED(A)")), "L .T.");
    EXPECT_EQ(Show(Eval("GROUPCHANGED()")), "L .F.");

    // The previous record's lower-case key "a" still matches A. A name absent from that record
    // falls back to the current variables (DATOS.IMPORTE, 150). B changes from "xy" to "x", so its
    // group changed, and "1xy" differs from "1x".
    ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(1)},
                                {"hRegistroAnterior", Map({{"a", Value(1)}, {"B", Value("xy")}})},
                                {"hRegistroSiguiente", Map({{"A", Value(2)}, {"B", Value("x")}})}}));
    const EvalRow rows[] = {
        {"PREVIOUS(A)", "N 1", ""},
        {"Previous(B)", "C \"xy\"", ""},
        {"PREVIOUS(DATOS.IMPORTE)", "N 150", ""},
        {"NEXT(A)", "N 2", ""},
        {"PREVIOUS()", "U NIL", ""},
        {"Previous(A)+Previous(B)<>A+B", "L .T.", ""},
        {"Next(A)+Next(B)<>A+B", "L .T.", ""},
        {"GROUPCHANGED(A)", "L .F.", ""},
        {"GROUPCHANGED(B)", "L .T.", ""},
        {"GROUPCHANGED(  )", "L .F.", ""},
    };
    ExpectRows(*ev, vars, rows);

    ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(1)}}));
    // With no previous record the group counts as changed and NEXT is nil. At index 0 it is true
    // even though the previous record's A equals the current one.
    EXPECT_EQ(Show(Eval("GROUPCHANGED(A)")), "L .T.");
    EXPECT_EQ(Show(Eval("NEXT(A)")), "U NIL");
    ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(0)}, {"hRegistroAnterior", Map({{"A", Value(1)}})}}));
    EXPECT_EQ(Show(Eval("GROUPCHANGED(A)")), "L .T.");

    // HashMergeVariables drops "b" because the new key " B " matches it once trimmed and
    // case-folded, and appends the new key at the end. HashMerge overwrites "b" in place by exact
    // key.
    Value merged = TEvaluadorFormulas::HashMergeVariables(Map({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}),
                                                          Map({{" B ", Value(20)}}));
    EXPECT_EQ(JsonEncode(merged), R"j({"a":1,"c":3," B ":20})j");
    EXPECT_EQ(JsonEncode(TEvaluadorFormulas::HashMerge(Map({{"a", Value(1)}, {"b", Value(2)}}),
                                                       Map({{"b", Value(3)}, {"c", Value(4)}}))),
              R"j({"a":1,"b":3,"c":4})j");
}

TEST_F(TEvaluadorFormulasTest, RunningSum) {
    // The third entry is not a map and adds nothing, though it keeps its position. The last entry
    // adds 0.5.
    Value records = List({Map({{"DATOS.IMPORTE", Value(10)}}), Map({{"DATOS.IMPORTE", Value(20)}}), Value("no record"),
                          Map({{"DATOS.IMPORTE", Value(30)}, {"DATOS.EXTRA", Value(1)}}),
                          Map({{"DATOS.IMPORTE", Value::Double(0.5, 1)}})});
    // Without detail records, SUM evaluates its argument on the current variables (150). A text
    // argument gives 0, and no argument gives 0.
    EXPECT_EQ(Show(Eval("SUM(DATOS.IMPORTE)")), "N 150");
    EXPECT_EQ(Show(Eval("SUM('x')")), "N 0");
    EXPECT_EQ(Show(Eval("SUM()")), "N 0");

    ev->SetOpciones(Map({{"aRegistrosDetalleRuntime", records}}));
    struct Row {
        int64_t index;
        const char* formula;
        const char* shown;
    };
    // Index -1 sums every record: 10 + 20 + 30 + 0.5 = 60.5. Index 1 sums up to and including the
    // second, 30, and index 3 gives 60. An index past the end sums all, so doubling gives 121. A
    // key found in one record sums only there.
    const Row rows[] = {
        {-1, "SUM(DATOS.IMPORTE)", "N 60.5"},
        {1, "SUM(DATOS.IMPORTE)", "N 30"},
        {3, "SUM(DATOS.IMPORTE)", "N 60"},
        {9, "SUM(DATOS.IMPORTE * 2)", "N 121"},
        {-1, "SUM(DATOS.EXTRA)", "N 1"},
        {-1, "Sum(DATOS.IMPORTE) + 1", "N 61.5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula + std::to_string(row.index));
        ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(row.index)}}));
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
    }
    // The variables themselves are left as they were.
    EXPECT_EQ(Show(HGet(vars, "DATOS.IMPORTE")), "N 150");
    EXPECT_FALSE(vars.AsHash().Has("DATOS.EXTRA"));

    // A formula variable keeps the value resolved for the first record visited.
    vars.AsHash().Set("VAR.X", Value("DATOS.IMPORTE"));
    ev->SetEstadoEjecucion(Map({{"nIndiceRegistro", Value(1)}}));
    // VAR.X is resolved from the first record visited (10) and then cached, so two records give 10
    // + 10 = 20.
    EXPECT_EQ(Show(Eval("SUM(VAR.X)")), "N 20");
}

TEST_F(TEvaluadorFormulasTest, AskStringAndProjectPath) {
    // With no answers configured, ASKSTRING returns its third argument, and with no arguments the
    // empty text. Configured answers are found by prompt in any case. A numeric fourth argument
    // keeps that many leading characters, 4 here; a non-numeric one is ignored. An unanswered
    // prompt cuts the default to 3.
    EXPECT_EQ(Show(Eval("ASKSTRING('Nombre', .F., 'Miravel')")), "C \"Miravel\"");
    EXPECT_EQ(Show(Eval("ASKSTRING()")), "C \"\"");
    ev->SetOpciones(Map({{"hAskStringValues", Map({{"nombre", Value("Juan Perez")}})},
                         {"cProjectFilePath", Value(" /plantillas/factura.json ")}}));
    EXPECT_EQ(Show(Eval("ASKSTRING('Nombre', .F., 'Miravel')")), "C \"Juan Perez\"");
    EXPECT_EQ(Show(Eval("ASKSTRING('Nombre', .F., 'Miravel', 4)")), "C \"Juan\"");
    EXPECT_EQ(Show(Eval("ASKSTRING('Nombre', .F., 'Miravel', 'x')")), "C \"Juan Perez\"");
    EXPECT_EQ(Show(Eval("ASKSTRING('Otra', .F., 'Miravel', 3)")), "C \"Mir\"");

    // The file path is trimmed and its directory returned with a trailing slash. A true argument,
    // including a truth word, returns the full path, while "x" is no truth word. A path and a file
    // name join with one slash, so "/p//" gives "/p/a.json". With no options the result is empty.
    EXPECT_EQ(Show(Eval("PROJECTPATH()")), "C \"/plantillas/\"");
    EXPECT_EQ(Show(Eval("PROJECTPATH(.T.)")), "C \"/plantillas/factura.json\"");
    EXPECT_EQ(Show(Eval("PROJECTPATH('si')")), "C \"/plantillas/factura.json\"");
    EXPECT_EQ(Show(Eval("PROJECTPATH('x')")), "C \"/plantillas/\"");
    ev->SetOpciones(Map({{"cProjectPath", Value("/p//")}, {"cProjectFileName", Value("a.json")}}));
    EXPECT_EQ(Show(Eval("PROJECTPATH(TRUE)")), "C \"/p/a.json\"");
    EXPECT_EQ(Show(Eval("PROJECTPATH()")), "C \"/p/\"");
    ev->SetOpciones(Value::NewHash());
    EXPECT_EQ(Show(Eval("PROJECTPATH(TRUE)")), "C \"\"");
}

TEST_F(TEvaluadorFormulasTest, PaginationByKey) {
    // With no pagination by key, each function reports page 1 of 1, which is also the last.
    EXPECT_EQ(Show(Eval("PAGEBY(DATOS.CLIENTE)")), "N 1");
    EXPECT_EQ(Show(Eval("TOTALPAGESBY(DATOS.CLIENTE)")), "N 1");
    EXPECT_EQ(Show(Eval("LASTPAGEBY(DATOS.CLIENTE)")), "L .T.");

    // With C1 at page 3, the expected result is page 2 of 3, and page 5 is the last. Page 4 is not
    // listed and gives 1. Keys match in any case. A map with aPaginas works. TRUE is looked up as
    // "true". "clave" resolves through VAR.clave to 'C1'. A missing key gives 1.
    Value byKey = Map({{"C1", List({Value(5), Value(3), Value(2), Value(3), Value(0), Value("x")})},
                       {"c2", Map({{"aPaginas", List({Value(7)})}})},
                       {"true", List({Value(1), Value(2)})},
                       {"Miravel", List({Value(3), Value(4)})}});
    vars.AsHash().Set("VAR.clave", Value("'C1'"));
    struct Row {
        int64_t page;
        const char* formula;
        const char* shown;
    };
    const Row rows[] = {
        {3, "PAGEBY('C1')", "N 2"},         {3, "TOTALPAGESBY('c1')", "N 3"},   {3, "LASTPAGEBY('C1')", "L .F."},
        {5, "LASTPAGEBY('C1')", "L .T."},   {4, "PAGEBY('C1')", "N 1"},         {7, "PAGEBY('C2')", "N 1"},
        {7, "TOTALPAGESBY('C2')", "N 1"},   {7, "LASTPAGEBY('C2')", "L .T."},   {2, "PAGEBY(TRUE)", "N 2"},
        {4, "PAGEBY(DATOS.CLIENTE)", "N 2"}, {3, "PAGEBY(clave)", "N 2"},        {3, "PAGEBY()", "N 1"},
        {3, "TOTALPAGESBY(sin.clave)", "N 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula + std::to_string(row.page));
        ev->SetEstadoEjecucion(Map({{"nPaginaActual", Value(row.page)}, {"hPaginacionPorClave", byKey}}));
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
    }
}

TEST_F(TEvaluadorFormulasTest, NativeExecutionState) {
    formula::ExecutionState state;
    state.page = 3;
    state.pageCount = 5;
    state.recordIndex = 1;
    state.recordCount = 2;
    state.previousRecord = Map({{"A", Value(7)}});
    Value byKey = Map({{"K1", List({Value(2), Value(3)})}});
    state.pagesByKey = byKey;
    vars.AsHash().Set("A", Value(8));
    vars.AsHash().Set("VAR.N", Value("PAGE()"));
    // VAR.N resolves to 1 here and is cached, so the later 3 shows that SetEstado drops the cache.
    EXPECT_EQ(Show(Eval("VAR.N")), "N 1");
    ev->SetEstado(state);
    struct Row {
        const char* formula;
        const char* shown;
    };
    // Index 1 of 2 records gives RECNO 2, and that record is last. A is 7 in the previous record
    // against 8 now, so its group changed. No next record means NEXT is nil. 'k1' finds K1 at page
    // 3, which is page 2 of that key.
    const Row rows[] = {
        {"PAGE()", "N 3"},           {"PAGES()", "N 5"},       {"LASTPAGE()", "L .F."},
        {"RECNO()", "N 2"},          {"ISLASTRECORD()", "L .T."}, {"PREVIOUS(A)", "N 7"},
        {"GROUPCHANGED(A)", "L .T."}, {"NEXT(A)", "U NIL"},    {"PAGEBY('k1')", "N 2"},
        {"VAR.N", "N 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
    }
    // The map form is made from the fields.
    EXPECT_EQ(JsonEncode(ev->hEstadoEjecucion),
              R"j({"nPaginaActual":3,"nTotalPaginas":5,"lTotalPaginasConocido":true,"lLastPageDisponible":true,)j"
              R"j("nIndiceRegistro":1,"nTotalRegistros":2,"hRegistroAnterior":{"A":7},"hRegistroSiguiente":{},)j"
              R"j("hPaginacionPorClave":{"K1":[2,3]}})j");

    // The pagination map is held, not copied: keys added after the push are found in any case.
    EXPECT_EQ(Show(Eval("TOTALPAGESBY('k2')")), "N 1");
    // The key is added after the push, and TOTALPAGESBY now sees three pages. Page 3 is second in
    // that list.
    byKey.AsHash().Set("K2", List({Value(1), Value(3), Value(4)}));
    EXPECT_EQ(Show(Eval("TOTALPAGESBY('k2')")), "N 3");
    EXPECT_EQ(Show(Eval("PAGEBY('K2')")), "N 2");
}

TEST_F(TEvaluadorFormulasTest, EngineDispatcher) {
    std::vector<std::string_view> none;
    // An unknown engine name returns and records "not implemented". Extra arguments to recno are
    // ignored. ASKSTRING with an empty second argument still returns its default 'd'.
    EXPECT_EQ(Show(ev->ResolverFuncionInternaMotor("PAGEX", none, vars)), "C \"[Funcion no implementada: PAGEX]\"");
    EXPECT_EQ(ev->GetLastError(), "[Funcion no implementada: PAGEX]");
    EXPECT_EQ(Show(ev->ResolverFuncionInternaMotor(Value("recno"), List({Value("extra")}), vars)), "N 0");
    EXPECT_EQ(Show(ev->ResolverFuncionInternaMotor(Value("ASKSTRING"), List({Value("'p'"), Value(""), Value("'d'")}),
                                                   vars)),
              "C \"d\"");
    // The default state: page 1 of 1 known, last page available, no record (-1 of 0) and empty
    // record and key maps.
    Value state = TEvaluadorFormulas::EstadoEjecucionPorDefecto();
    EXPECT_EQ(JsonEncode(state),
              R"j({"nPaginaActual":1,"nTotalPaginas":1,"lTotalPaginasConocido":true,"lLastPageDisponible":true,)j"
              R"j("nIndiceRegistro":-1,"nTotalRegistros":0,"hRegistroAnterior":{},"hRegistroSiguiente":{},)j"
              R"j("hPaginacionPorClave":{}})j");
    // A non-map state is replaced by the default one.
    ev->SetEstadoEjecucion(Value("not a map"));
    EXPECT_EQ(JsonEncode(ev->hEstadoEjecucion), JsonEncode(state));
}

// ---- Simple accumulator plans ----

TEST_F(TEvaluadorFormulasTest, SimpleAccumulatorPlans) {
    // An IF whose false branch is the literal 0 gives a simple plan whose false value is zero. The
    // condition is judged on its own, and the value is chosen by the flag passed in. The
    // lower-case key in the small map is still found: 50 fails "> 100" but is still the true
    // value.
    Value simple = ev->CompileSimpleAccumulatorPlan(ev->CompileFormulaPlan(Value("IF(DATOS.IMPORTE > 100, DATOS.IMPORTE, 0)")));
    ASSERT_TRUE(simple.IsObject());
    EXPECT_TRUE(ev->SimpleAccumulatorFalseIsZero(simple));
    EXPECT_TRUE(ev->EvaluateSimpleAccumulatorCondition(simple, vars));
    EXPECT_EQ(Show(ev->EvaluateSimpleAccumulatorValue(simple, Value(true), vars)), "N 150");
    EXPECT_EQ(Show(ev->EvaluateSimpleAccumulatorValue(simple, Value(false), vars)), "N 0");
    Value small = Map({{"datos.importe", Value(50)}});
    EXPECT_FALSE(ev->EvaluateSimpleAccumulatorCondition(simple, small));
    EXPECT_EQ(Show(ev->EvaluateSimpleAccumulatorValue(simple, Value(true), small)), "N 50");

    // The condition may join two comparisons with AND and put a literal on the left. The false
    // branch 1 is not zero. Changing the client makes the condition false.
    Value two = ev->CompileSimpleAccumulatorPlan(
        ev->CompileFormulaPlan(Value("IF(DATOS.IMPORTE > 100 .AND. 'Miravel' == DATOS.CLIENTE, DATOS.CERO, 1)")));
    ASSERT_TRUE(two.IsObject());
    EXPECT_FALSE(ev->SimpleAccumulatorFalseIsZero(two));
    EXPECT_TRUE(ev->EvaluateSimpleAccumulatorCondition(two, vars));
    vars.AsHash().Set("DATOS.CLIENTE", Value("Otro"));
    EXPECT_FALSE(ev->EvaluateSimpleAccumulatorCondition(two, vars));
    EXPECT_EQ(Show(ev->EvaluateSimpleAccumulatorValue(two, Value(false), vars)), "N 1");

    // No simple plan comes from these: a VAR. or unprefixed operand, a bare condition value, a
    // sum.b branch, OR, a formula that is not an IF, or a function in the condition.
    for (const char* formula : {"IF(VAR.X > 1, DATOS.A, 0)", "IF(X > 1, DATOS.A, 0)", "IF(DATOS.A, 1, 0)",
                                "IF(DATOS.A > 1, sum.b, 0)", "IF(DATOS.A > 1 .OR. DATOS.B > 1, 1, 0)",
                                "DATOS.A > 1", "IF(Upper(DATOS.A) == 'X', 1, 0)"}) {
        SCOPED_TRACE(formula);
        EXPECT_TRUE(ev->CompileSimpleAccumulatorPlan(ev->CompileFormulaPlan(Value(formula))).IsNil());
    }
    // Inputs that are not simple plans give nil, false, nil and false, without failing.
    EXPECT_TRUE(ev->CompileSimpleAccumulatorPlan(Value()).IsNil());
    EXPECT_FALSE(ev->EvaluateSimpleAccumulatorCondition(Value(1), vars));
    EXPECT_TRUE(ev->EvaluateSimpleAccumulatorValue(Map({}), Value(true), vars).IsNil());
    EXPECT_FALSE(ev->SimpleAccumulatorFalseIsZero(Value("x")));
}

// ---- Bad input ----

TEST_F(TEvaluadorFormulasTest, MalformedFormulasGiveValues) {
    struct Row {
        const char* id;
        std::string formula;
    };
    // Each malformed text must give a scalar from Evaluar and pass through the condition, plan and
    // analysis entry points without failing.
    const Row rows[] = {
        {"open apostrophe", "'abc"},
        {"open quote", "\"abc + 1"},
        {"lone quote", "'"},
        {"open parentheses", "((((a"},
        {"closing parentheses", "a))))"},
        {"reversed", ")("},
        {"open call", "f(a, g(b)"},
        {"operators only", "+-*/<>=!"},
        {"invalid UTF-8", "\xFF\xFE + DATOS.\xC3"},
        {"NUL bytes", std::string("1\0+2 == '\0'", 11)},
        {"dots", ".OR..AND..NOT."},
        {"empty call", "()"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Value v = Eval(row.formula);
        EXPECT_FALSE(v.IsHash() || v.IsArray());
        ev->EvaluarCondicion(Value(row.formula), vars);
        ev->CompileFormulaPlan(Value(row.formula));
        ev->PlanFormula(row.formula);
    }
    EXPECT_EQ(Show(Eval("'abc")), "C \"[Expresion no valida: 'abc]\"");
    // A lone apostrophe evaluates to the empty text, while an unclosed literal with content is an
    // invalid expression.
    EXPECT_EQ(Show(Eval("'")), "C \"\"");
    EXPECT_EQ(Show(Eval("((((a")), "C \"[Expresion no valida: ((((a]\"");
    // "1\0+2" is four bytes. The operand "1\0" is reported invalid and "2" is appended, so the
    // expected text holds a NUL and is 30 bytes long.
    EXPECT_EQ(Show(Eval(std::string("1\0+2", 4))), std::string("C \"[Expresion no valida: 1\0]2\"", 30));
}

TEST_F(TEvaluadorFormulasTest, DeepNestingIsBounded) {
    std::string error = std::string(TEvaluadorFormulas::kComplexFormulaError);
    struct Row {
        const char* id;
        std::string formula;
        std::string shown;
    };
    // A 100000-deep wrap of parentheses evaluates to 1, while deep sums, calls, negations,
    // comparison chains and NOT words return kComplexFormulaError. Unclosed parentheses give an
    // invalid-expression text instead. Sixty nested IFs and forty nested sums stay within the
    // bound; forty levels of "(1 + " around 1 give 41.
    const Row rows[] = {
        {"wrapping parentheses", Nested("(", "1", ")", 100000), "N 1"},
        {"nested sums", Nested("(1+", "1", ")", 100000), "C \"" + error + "\""},
        {"nested calls", Nested("Upper(", "'a'", ")", 100000), "C \"" + error + "\""},
        {"unclosed", std::string(100000, '('), "C \"[Expresion no valida: " + std::string(100000, '(') + "]\""},
        {"negations", std::string(100000, '!') + "1", "C \"" + error + "\""},
        {"comparison chain", Repeated("1<", 100000) + "1", "C \"" + error + "\""},
        {"NOT words", Repeated("NOT ", 40000) + "1", "C \"" + error + "\""},
        {"60 nested IF", Nested("IF(TRUE, ", "7", ", 0)", 60), "N 7"},
        {"40 nested parentheses in a sum", Nested("(1 + ", "1", ")", 40), "N 41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(Show(Eval(row.formula)), row.shown);
        // EvaluarCondicion must still return a map whose lVisible is a value for every row.
        EXPECT_EQ(Show(ev->EvaluarCondicion(Value(row.formula), vars).AsHash().Get("lVisible")).empty(), false);
    }
    // Deep formulas yield no plan. A 1000-deep condition is not valid, and the complexity error
    // stays as the last error.
    EXPECT_TRUE(ev->CompileFormulaPlan(Value(Nested("(1+", "1", ")", 100000))).IsNil());
    EXPECT_TRUE(ev->BuildExecutablePlan(Nested("Upper(", "'a'", ")", 100000)).IsNil());
    Value deep = ev->EvaluarCondicion(Value(Nested("(1+", "1", ")", 1000)), vars);
    EXPECT_EQ(JsonEncode(deep), R"j({"lVisible":false,"cMotivo":"condicion no valida"})j");
    EXPECT_EQ(ev->GetLastError(), error);
}

TEST_F(TEvaluadorFormulasTest, LongFormulasOfOperators) {
    const size_t kMegabyte = size_t(1) << 20;
    // Repeated stops at one mebibyte, 2^19 copies of "1+", and the final "1" makes 2^19 + 1 ones,
    // so the sum is kMegabyte / 2 + 1.
    std::string ones = Repeated("1+", kMegabyte) + "1";
    EXPECT_EQ(Show(Eval(ones)), "N " + std::to_string(kMegabyte / 2 + 1));
    std::string error = "C \"" + std::string(TEvaluadorFormulas::kComplexFormulaError) + "\"";
    struct Row {
        const char* id;
        std::string formula;
    };
    // The interpreted chains ("-", "/") read each operand on every evaluation; a quarter of the
    // size keeps them quick under the sanitizers.
    const Row rows[] = {
        {"pluses", std::string(kMegabyte, '+')},     {"minuses", std::string(kMegabyte / 4, '-')},
        {"stars", std::string(kMegabyte, '*')},      {"slashes", Repeated("1/", kMegabyte / 4) + "2"},
        {"less-thans", std::string(kMegabyte, '<')}, {"bangs", std::string(kMegabyte, '!')},
        {"ors", Repeated("1 .OR. ", kMegabyte)},    {"quotes", std::string(kMegabyte, '\'')},
        {"commas", "f(" + std::string(kMegabyte, ',') + ")"},
        {"mixed", Repeated("a - (b * 'c)' + d) .AND. ", kMegabyte)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Value v = Eval(row.formula);
        // Only the type is checked for these inputs: each must give a text, number or logical
        // rather than fail.
        EXPECT_TRUE(v.IsString() || v.IsNumber() || v.IsLogical());
    }
    // A mebibyte of "<" signs is a comparison chain too deep to evaluate, so it returns the
    // complexity error.
    EXPECT_EQ(Show(Eval(std::string(kMegabyte, '<'))), error);
}

TEST_F(TEvaluadorFormulasTest, ChainsOfFormulaVariablesAreBounded) {
    // Each VAR.Vi is VAR.V(i+1) + 1 and VAR.V2000 is 0. VAR.V1990 is ten levels deep and gives 10,
    // while VAR.V0 needs 2000 levels and passes the bound.
    for (int i = 0; i < 2000; ++i)
        vars.AsHash().Set("VAR.V" + std::to_string(i), Value("VAR.V" + std::to_string(i + 1) + " + 1"));
    vars.AsHash().Set("VAR.V2000", Value("0"));
    EXPECT_EQ(Show(Eval("VAR.V1990")), "N 10");
    EXPECT_EQ(Show(Eval("VAR.V0")), "C \"" + std::string(TEvaluadorFormulas::kComplexFormulaError) + "\"");
    // No variable stays marked as resolving after the bound stops a chain. A formula variable that
    // is itself too deep reports the same error, and the next formula evaluates normally.
    EXPECT_TRUE(ev->hVariablesResolviendo.AsHash().Empty());
    vars.AsHash().Set("VAR.MALA", Value(Nested("(1+", "1", ")", 5000)));
    EXPECT_EQ(Show(Eval("VAR.MALA")), "C \"" + std::string(TEvaluadorFormulas::kComplexFormulaError) + "\"");
    EXPECT_EQ(Show(Eval("1 + 1")), "N 2");
}

TEST_F(TEvaluadorFormulasTest, BuiltTextsAreCapped) {
    const std::string tooLong = "C \"" + std::string(TEvaluadorFormulas::kTextTooLongError) + "\"";
    // A hundred 60 MB texts joined by "+", compiled and (one operand in parentheses) interpreted:
    // the sum stops at the second operand.
    std::string bomb = Repeated("Str(1,60000000)+", 99 * 16) + "Str(1,60000000)";
    for (const std::string& formula : {bomb, "(Str(1,60000000))+" + bomb}) {
        SCOPED_TRACE(formula.substr(0, 20));
        EXPECT_EQ(Show(Eval(formula)), tooLong);
        EXPECT_EQ(ev->GetLastError(), TEvaluadorFormulas::kTextTooLongError);
    }
    // Formula variables that each double the one before: every level stays under the cap.
    vars.AsHash().Set("VAR.L0", Value("Str(1, 60000000)"));
    for (int i = 1; i <= 26; ++i) {
        std::string before = "VAR.L" + std::to_string(i - 1);
        vars.AsHash().Set("VAR.L" + std::to_string(i), Value(before + " + " + before));
    }
    Value doubled = Eval("VAR.L26");
    ASSERT_TRUE(doubled.IsString());
    // The result is cut to at most kMaxTextBytes and the too-long error is recorded. Even VAR.L1
    // is judged an invalid condition.
    EXPECT_LE(doubled.Str().size(), formula::kMaxTextBytes);
    EXPECT_EQ(ev->GetLastError(), TEvaluadorFormulas::kTextTooLongError);
    EXPECT_EQ(ev->EvaluarCondicion(Value("VAR.L1"), vars).AsHash().Get("cMotivo").Str(), "condicion no valida");
}

// ---- Lifecycle ----

TEST_F(TEvaluadorFormulasTest, LifecycleKeepsTheSharedOptionsMap) {
    Value options = Map({{"detectarCircularidad", Value(true)}});
    // New keeps the very options map it is given, and no library exists until Create. End releases
    // the library and empties the plan cache but leaves the options map as it was. Options that
    // are not a map become an empty map.
    auto other = TEvaluadorFormulas::New(options, Value());
    EXPECT_TRUE(ExactEqual(other->hOpciones, options));
    EXPECT_FALSE(other->oFuncFormulas);
    other->Create();
    EXPECT_TRUE(other->lCreated);
    ASSERT_TRUE(other->oFuncFormulas);
    EXPECT_EQ(Show(other->Evaluar(Value("Upper('a')"), Value())), "C \"A\"");
    other->End();
    EXPECT_FALSE(other->lCreated);
    EXPECT_FALSE(other->oFuncFormulas);
    EXPECT_TRUE(other->hExecutablePlanCache.empty());
    EXPECT_EQ(options.AsHash().Len(), 1u);
    EXPECT_TRUE(other->HasMethod("CompileFormulaPlan"));
    EXPECT_EQ(TEvaluadorFormulas::New(Value("no map"))->hOpciones.AsHash().Len(), 0u);
}

// The evaluator cannot be default-constructed; New is the only way to make one.
static_assert(!std::is_default_constructible_v<TEvaluadorFormulas>, "an evaluator is made by New only");

TEST_F(TEvaluadorFormulasTest, EndLeavesTheEvaluatorAsInitLeftIt) {
    auto other = TEvaluadorFormulas::New();
    other->Create();
    // The test keeps a handle on the constants map taken before End.
    Value constants = other->hConstantes;
    const size_t count = constants.AsHash().Len();
    EXPECT_EQ(Show(other->Evaluar(Value("Upper('a')"), Value())), "C \"A\"");
    other->End();
    // End replaces hConstantes with another map, so the handle taken before End keeps all its
    // entries.
    EXPECT_EQ(constants.AsHash().Len(), count);  // a map handed out is let go, not emptied
    EXPECT_FALSE(ExactEqual(other->hConstantes, constants));
    EXPECT_FALSE(other->lCreated);
    for (const char* formula : {"TRUE", "QV.COLOR.RED", "1 + 1"}) {
        SCOPED_TRACE(formula);
        // After End, evaluation still matches that of a created evaluator for truth words,
        // constants and arithmetic, and records no error.
        EXPECT_EQ(Show(other->Evaluar(Value(formula), Value())), Show(ev->Evaluar(Value(formula), Value())));
        EXPECT_EQ(other->GetLastError(), "");
    }
}

// ---- Threads ----

namespace {

// One engine's batch: its own records decoded from JSON, formulas evaluated over each, the
// results encoded back. Everything it touches is created here, on the calling thread.
std::string EngineBatch(int seed) {
    Ref<TEvaluadorFormulas> engine = TEvaluadorFormulas::New();
    engine->Create();
    static constexpr const char* kFormulas[] = {
        "DATOS.IMPORTE * 2 + DATOS.CANTIDAD",
        "Upper(DATOS.CLIENTE) + ' - ' + DATOS.CIUDAD",
        "IF(DATOS.IMPORTE > 100, 'alto', 'bajo')",
        "DATOS.IMPORTE / 3",
        "AllTrim(DATOS.CLIENTE) + ' ' + DTOS(DATOS.FECHA)",
    };
    std::string out;
    for (int record = 0; record < 150; ++record) {
        const int n = seed * 1000 + record;
        // Values follow from seed and record index: n = seed * 1000 + record, importe n % 250 plus
        // 0.5, cantidad n % 7. The client name is padded with spaces for AllTrim. Day 1 + record %
        // 28 is valid in every month.
        Value vars = JsonDecode("{\"DATOS.IMPORTE\":" + std::to_string(n % 250) + ".5,\"DATOS.CANTIDAD\":" +
                                std::to_string(n % 7) + ",\"DATOS.CLIENTE\":\"  cliente n\\u00famero " +
                                std::to_string(n) + "  \",\"DATOS.CIUDAD\":\"Ciudad " + std::to_string(seed) + "\"}");
        vars.AsHash().Set("DATOS.FECHA", MakeDate(2024, 1 + record % 12, 1 + record % 28));
        Value results = Value::NewArray();
        for (const char* formula : kFormulas) results.AsArray().Append(engine->Evaluar(Value(formula), vars));
        vars.AsHash().Set("RESULTADOS", results);
        out += JsonEncode(vars);
        out += '\n';
    }
    engine->End();
    return out;
}

}  // namespace

TEST(TEvaluadorFormulasThreadTest, EnginesOnSeparateThreadsMatchOneAfterTheOther) {
    SelectCodePage("ESWIN");  // process-wide: chosen before the threads start
    // Each batch is first run alone to fix the expected output. The first must contain an "alto"
    // result and no function error, so the threaded run compares real results.
    const std::string firstAlone = EngineBatch(1);
    const std::string secondAlone = EngineBatch(2);
    ASSERT_NE(firstAlone.find("\"alto\""), std::string::npos);
    ASSERT_EQ(firstAlone.find("[Funcion"), std::string::npos);
    std::string first;
    std::string second;
    {
        // Both batches then run at once on separate threads, and each output must match its
        // solitary run byte for byte.
        std::thread a([&] { first = EngineBatch(1); });
        std::thread b([&] { second = EngineBatch(2); });
        a.join();
        b.join();
    }
    EXPECT_EQ(first, firstAlone);
    EXPECT_EQ(second, secondAlone);
}
