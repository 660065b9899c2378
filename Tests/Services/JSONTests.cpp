#include "Support/Support.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

namespace tirvel::json {
namespace {

// A text that cannot be read records a failure but does not stop the test; the caller then goes on
// with a null value instead of dereferencing an empty optional.
Value parsed(std::string_view text) {
    auto value = parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

TEST(CompactJSON, WritesSortedMembersWithoutWhiteSpace) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Numbers come out by value and not as they were spelled: 100.0 and 1E2 both give 100, -0
    // gives 0, and 1e300 gains the sign in its exponent. So a floating number without a fraction
    // can read back as an integer.
    const Case cases[] = {
        {R"({})", R"({})"},
        {R"([])", R"([])"},
        {R"( { "b" : 1 , "a" : [ true , false , null ] } )", R"({"a":[true,false,null],"b":1})"},
        {R"({"z":{"y":1,"x":{"b":[{"d":0,"c":0}],"a":""}},"A":0})",
         R"({"A":0,"z":{"x":{"a":"","b":[{"c":0,"d":0}]},"y":1}})"},
        // Byte order of UTF-8 keys is code point order.
        {R"({"é":1,"z":2,"Z":3,"\u0000":4})", R"({"\u0000":4,"Z":3,"z":2,"é":1})"},
        {R"("plain")", R"("plain")"},
        {R"("/Users/me/src")", R"("/Users/me/src")"},
        {R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
        {R"("\u0000\u0001\u001F\u0020\u007f")", "\"\\u0000\\u0001\\u001f \x7f\""},
        {R"("\u00e9\ud83d\ude00\u2028")", "\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\""},
        {R"("\/")", R"("/")"},
        {R"([0,-0,-5,9223372036854775807,-9223372036854775808,18446744073709551615])",
         R"([0,0,-5,9223372036854775807,-9223372036854775808,18446744073709551615])"},
        {R"([1.5,0.1,100.0,1e300,-2.5e-7,1E2,5e-324])", R"([1.5,0.1,100,1e+300,-2.5e-07,100,5e-324])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(parsed(c.input)), c.expected) << c.input;
    }
}

// The option reaches keys as well as values, and without it a solidus stays as it is.
TEST(CompactJSON, EscapesTheSolidusOnlyWhenAsked) {
    const Value value = parsed(R"({"a/b":["http://x/y"]})");
    EXPECT_EQ(compact(value), R"({"a/b":["http://x/y"]})");
    EXPECT_EQ(compact(value, {.escapeSlash = true}), R"({"a\/b":["http:\/\/x\/y"]})");

    // The string is not empty at the start, which shows that appendQuoted adds to what is there
    // instead of replacing it.
    std::string out = "x";
    EXPECT_TRUE(appendQuoted(out, "a/\"b\"", {.escapeSlash = true}));
    EXPECT_EQ(out, R"(x"a\/\"b\"")");
}

TEST(CompactJSON, RefusesStringsThatAreNotUTF8) {
    const std::string bad[] = {
        "\xFF",              // never a UTF-8 byte
        "a\x80",             // continuation without a lead
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\xAF",      // overlong solidus
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short at the end
        "\xE2\x82x",         // cut short in the middle
        "\xF0\x9F\x98",      // four-byte form cut short
    };
    for (const auto& text : bad) {
        EXPECT_EQ(compact(Value(text)), std::nullopt) << ::testing::PrintToString(text);
        Value object = Value::object();
        object[text] = 1;
        EXPECT_EQ(compact(object), std::nullopt) << "as a key: " << ::testing::PrintToString(text);
        std::string out;
        EXPECT_FALSE(appendQuoted(out, text));
        // Asked to, the writer stands U+FFFD in for each byte that is not UTF-8, so it always writes.
        std::string replaced;
        ASSERT_TRUE(appendQuoted(replaced, "a" + std::string(text) + "\"", {.replaceMalformed = true}));
        ASSERT_TRUE(parse(replaced)) << ::testing::PrintToString(replaced);
        EXPECT_NE(replaced.find("\xEF\xBF\xBD"), std::string::npos);
    }
    std::string mixed;
    ASSERT_TRUE(appendQuoted(mixed, "\xFF\xC3\xA9\xE2\x82x\n", {.replaceMalformed = true}));
    // One U+FFFD for each stray byte, as many as a cut sequence has.
    EXPECT_EQ(mixed, "\"\uFFFD\u00e9\uFFFD\uFFFDx\\n\"");
    // The last scalars of each length are accepted.
    EXPECT_EQ(compact(Value("\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF")),
              "\"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"");
}

// The infinity sits inside an array next to a number that can be written: one bad element has to
// refuse the whole text, not just leave itself out.
TEST(CompactJSON, RefusesValuesWithoutJSONText) {
    EXPECT_EQ(compact(Value(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(compact(Value::array({1, std::numeric_limits<double>::infinity()})), std::nullopt);
    EXPECT_EQ(compact(Value(Value::value_t::discarded)), std::nullopt);
    EXPECT_EQ(compact(Value::binary({1, 2})), std::nullopt);
}

TEST(CompactJSON, NumbersReadBackToTheSameValue) {
    // The last number is 2^53 + 1, which a double cannot hold, so the literal is already
    // 9007199254740992 and that is the value which must come back. 4.9e-324 and
    // 1.7976931348623157e308 are the smallest and largest positive doubles.
    const double numbers[] = {0.1,      1.0 / 3, 2.0 / 3, 123456.789, 1e-300, 1.7976931348623157e308,
                              4.9e-324, -1e21,   1e21,    0.000001,   123e45, 9007199254740993.0};
    for (double number : numbers) {
        auto text = compact(Value(number));
        ASSERT_TRUE(text);
        auto back = parse(*text);
        ASSERT_TRUE(back) << *text;
        // get<double>() converts, so the check holds even where the text has no fraction and is
        // read as an integer.
        EXPECT_EQ(back->get<double>(), number) << *text;
    }
}

// At 200000 levels, one stack frame per level in either the reader or the writer could use up the
// stack. The inputs hold no white space and one key per object, so they are already in compact
// form and serve as their own expected output.
TEST(CompactJSON, DeepNestingDoesNotExhaustTheStack) {
    constexpr int depth = 200000;
    std::string text(depth, '[');
    text.append(depth, ']');
    auto value = parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(compact(*value), text);

    // The same for objects, which take another path than arrays: 200000 times five bytes of
    // opening, a 1 in the middle and as many closing braces.
    std::string objects;
    for (int i = 0; i < depth; ++i) {
        objects.append(R"({"a":)");
    }
    objects.append("1");
    objects.append(depth, '}');
    value = parse(objects);
    ASSERT_TRUE(value);
    EXPECT_EQ(compact(*value), objects);
}

TEST(CompactJSON, PiecesJoinToTheWholeText) {
    // Each line holds a quotation mark, a two-byte character, a solidus, a reverse solidus and a
    // newline, so escapes occur throughout. The whole comes to over 400000 bytes, enough that the
    // writer is expected to hand it out in more than one piece.
    std::string large;
    for (int line = 0; line < 20000; ++line) {
        large += "line \"" + std::to_string(line) + "\" caf\xC3\xA9 / \\\n";
    }
    // nlohmann makes an object of a braced list whose elements are all pairs starting with a
    // string, and an array of other lists: "nested" is therefore an object and "list" an array.
    Value value = {{"content", large}, {"list", {1, -2, 2.5, nullptr, true}}, {"nested", {{"k", "v"}}}};
    std::string joined;
    int pieces = 0;
    // The sink gets a view of each piece, so the text is copied into joined within the call.
    // Pieces have to arrive in order, since they are simply put end to end.
    ASSERT_TRUE(compact(value, {.escapeSlash = true}, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
    }));
    EXPECT_EQ(joined, compact(value, {.escapeSlash = true}));
    EXPECT_GT(pieces, 1);

    // The form with a sink has no optional to leave empty; it reports a value that cannot be
    // written by returning false.
    value["bad"] = "\xFF";
    EXPECT_FALSE(compact(value, {}, [](std::string_view) {}));
}

// FNV-1a of 64 bits, the plain way.
std::uint64_t referenceHash(std::string_view bytes) {
    // The offset basis, which is also the hash of no bytes at all.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char byte : bytes) {
        // The cast matters where char is signed: 0xC3 would otherwise be widened with its sign and
        // change the upper 56 bits too. FNV-1a takes the exclusive or before the multiplication,
        // and the product wraps modulo 2^64.
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    return hash;
}

// A value of every kind the writer meets, strings built from the bytes that end a plain run (some not
// UTF-8), numbers that cannot be written among them.
Value randomValue(std::mt19937& random, int depth) {
    // The last three pieces are not UTF-8: a byte that cannot occur, a lead byte alone and an
    // encoded surrogate.
    static const std::string pieces[] = {
        "a",    "plain text ", "\"",          "\\",   "/",        "\n",           "\r",
        "\t",   "\x01",        "\x1F",        "\x7F", "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80",
        "\xFF", "\xC3",        "\xED\xA0\x80"};
    auto text = [&]() {
        std::string result;
        for (auto count = random() % 24; count > 0; --count) {
            const auto& piece = pieces[random() % std::size(pieces)];
            // Bytes that are not UTF-8 come rarely, so that most values can be written.
            if (static_cast<unsigned char>(piece[0]) >= 0xC3 && piece != "\xC3\xA9" && random() % 8 != 0) {
                // The test looks at the first byte, so the valid three- and four-byte pieces are
                // thinned out as well; of the pieces from 0xC3 upwards only é passes freely. A
                // dropped piece still uses up one turn of the count.
                continue;
            }
            result += piece;
        }
        // One text in four ends in a plain run of up to 99 bytes, long enough to span several
        // blocks.
        if (random() % 4 == 0) {
            result += std::string(random() % 100, 'x');
        }
        return result;
    };
    // Below depth 3 the draw leaves out arrays and objects, which bounds the recursion: containers
    // occur at depths 0 to 3, and depth 4 holds scalars alone.
    switch (random() % (depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return random() % 2 == 0;
        case 2:
            // A draw lies between 0 and 2^32 - 1, so this gives signed integers of either sign,
            // from -2^31 to 2^31 - 1.
            return static_cast<std::int64_t>(random()) - (1LL << 31);
        case 3:
            // Two draws of 32 bits fill all 64, so about half of these numbers are too large for a
            // signed integer.
            return std::uint64_t{random()} << 32 | random();
        case 4: {
            const double numbers[] = {0.5, -1e300, 5e-324, 1.0 / 3, std::numeric_limits<double>::infinity()};
            return numbers[random() % std::size(numbers)];
        }
        case 5:
            return text();
        case 6: {
            Value array = Value::array();
            for (auto count = random() % 5; count > 0; --count) {
                array.push_back(randomValue(random, depth + 1));
            }
            return array;
        }
        default: {
            Value object = Value::object();
            for (auto count = random() % 5; count > 0; --count) {
                // Keys may repeat, the empty one above all; a later value then replaces the
                // earlier one and the object ends up smaller than the count.
                object[text()] = randomValue(random, depth + 1);
            }
            return object;
        }
    }
}

TEST(CompactJSON, HashIsTheHashOfTheWrittenText) {
    // The fixed seed makes the generator yield the same sequence in each run, so a failure can be
    // repeated.
    std::mt19937 random(15);
    int written = 0;
    for (int round = 0; round < 4000; ++round) {
        const Value value = randomValue(random, 0);
        for (const WriteOptions options : {WriteOptions{}, WriteOptions{.escapeSlash = true}}) {
            const auto text = compact(value, options);
            FNV1a hash;
            // Bytes added beforehand show that hashCompact continues from the state it is given.
            // The expected hash is therefore that of "seed" followed by the text.
            hash.add("seed");
            // Hashing must fail for just those values that compact refuses. The message is made
            // with the replacing error handler, since a plain dump() throws on strings that are
            // not UTF-8.
            ASSERT_EQ(hashCompact(value, options, hash), text.has_value())
                << value.dump(-1, ' ', false, Value::error_handler_t::replace);
            if (text) {
                EXPECT_EQ(hash.value(), referenceHash("seed" + *text)) << *text;
                ++written;
            }
            // A string on its own is also hashed through hashQuoted, which has to agree with
            // appendQuoted both in success and in bytes. After a refusal the hash is not looked
            // at.
            if (value.is_string()) {
                std::string quoted;
                FNV1a quotedHash;
                ASSERT_EQ(hashQuoted(value.get_ref<const std::string&>(), options, quotedHash),
                          appendQuoted(quoted, value.get_ref<const std::string&>(), options));
                if (text) {
                    EXPECT_EQ(quotedHash.value(), referenceHash(quoted));
                }
            }
        }
    }
    // Most values can be written: the comparison is not only of failures.
    EXPECT_GT(written, 4000);

    // Every byte that ends a run, at every position in and between blocks.
    const std::string specials[] = {
        "\"", "\\", "\n", "\x01", "\x1F", "\x7F", "/", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xC3"};
    // A length of n has n + 1 places for the special byte, so the lengths 0 to 39 give 820 places;
    // with ten specials and two sets of options that makes 16400 comparisons.
    for (std::size_t length = 0; length < 40; ++length) {
        for (const std::string& special : specials) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string content(length, 'a');
                content.insert(at, special);
                for (const WriteOptions options : {WriteOptions{}, WriteOptions{.escapeSlash = true}}) {
                    const auto text = compact(Value(content), options);
                    FNV1a hash;
                    ASSERT_EQ(hashCompact(Value(content), options, hash), text.has_value())
                        << ::testing::PrintToString(content);
                    if (text) {
                        EXPECT_EQ(hash.value(), referenceHash(*text)) << ::testing::PrintToString(content);
                    }
                }
            }
        }
    }
}

// Output fed back as input has to reproduce itself: the solidus written as an escape is read as a
// plain one and escaped once more, and the sorted members keep their places.
TEST(CompactJSON, SameInputGivesSameText) {
    const std::string input = R"({"b":{"d":[1,2.5,"x/y"],"c":null},"a":"\u00e9"})";
    const auto first = compact(parsed(input), {.escapeSlash = true});
    ASSERT_TRUE(first);
    EXPECT_EQ(compact(parsed(*first), {.escapeSlash = true}), first);
}

// Whether the pull reader takes the text as one whole value.
bool pullAccepts(std::string_view text) {
    // Both calls are needed. skip() passes over the first value and is content with "{} {}"; it is
    // end() that throws when something other than white space follows.
    try {
        Pull pull(text);
        pull.skip();
        pull.end();
        return true;
    } catch (const Pull::Malformed&) {
        return false;
    }
}

TEST(ParseJSON, AcceptsOnlyOneWholeValidDocument) {
    EXPECT_TRUE(parse("  {\"a\": [1, 2]}\r\n"));
    EXPECT_TRUE(parse("\"text\""));
    EXPECT_TRUE(parse("12"));
    const std::string bad[] = {
        "", "   ", "{", "{\"a\":1}x", "{\"a\":1}{}", "[1,]", "{'a':1}", "// c\n{}", "\"\xFF\"",
        "\"\xED\xA0\x80\"", "NaN", "[01]", "\"a\tb\"", "{\"a\" 1}", "\"\\ud800\"",
        // A NUL byte ends nlohmann's input early; here it must fail the text.
        std::string("123\0", 4), std::string("{}\0{\"a\":1}", 11), std::string("[\"a\0\"]", 6)};
    for (const auto& text : bad) {
        EXPECT_EQ(parse(text), std::nullopt) << ::testing::PrintToString(text);
        // Both readers face the same list, so that neither becomes more tolerant than the other.
        EXPECT_FALSE(pullAccepts(text)) << ::testing::PrintToString(text);
    }
}

TEST(PullJSON, WalksObjectsArraysAndScalars) {
    Pull pull(
        "\xEF\xBB\xBF { \"a\" : [ 18446744073709551615 , -9223372036854775808 , 1e2 , \"x\\u00e9\" ] ,"
        " \"b\\n\" : { } , \"c\" : [ ] , \"d\" : [ true , false , null ] } \n");
    std::string_view key;
    // next() only tells what kind of value follows and consumes nothing; the value is still there
    // for enterObject(), enterArray(), number() and the like. It may be left out where the kind is
    // already known, as further down.
    ASSERT_EQ(pull.next(), Pull::Kind::object);
    pull.enterObject();
    ASSERT_TRUE(pull.member(key));
    EXPECT_EQ(key, "a");
    ASSERT_EQ(pull.next(), Pull::Kind::array);
    pull.enterArray();
    ASSERT_TRUE(pull.element());
    ASSERT_EQ(pull.next(), Pull::Kind::number);
    Pull::Number number = pull.number();
    // The kind follows from the spelling and the range: the largest 64-bit number fits only the
    // unsigned kind, a minus sign gives the signed one, and 1e2 is floating because of its
    // exponent although its value is whole.
    EXPECT_EQ(number.kind, Pull::Number::Kind::unsignedInteger);
    EXPECT_EQ(number.unsignedValue, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(pull.element());
    number = pull.number();
    EXPECT_EQ(number.kind, Pull::Number::Kind::signedInteger);
    EXPECT_EQ(number.signedValue, std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(pull.element());
    number = pull.number();
    EXPECT_EQ(number.kind, Pull::Number::Kind::floating);
    EXPECT_EQ(number.floatingValue, 100.0);
    ASSERT_TRUE(pull.element());
    EXPECT_EQ(pull.text(), "x\xC3\xA9");
    // A false from element() also leaves the array, so the next call is member() on the object
    // around it. member() does the same at the end of an object.
    EXPECT_FALSE(pull.element());
    ASSERT_TRUE(pull.member(key));
    // Keys are decoded like other strings: the escape in the input has become a real newline.
    EXPECT_EQ(key, "b\n");
    // A member's value has to be consumed before the next member() call; skip() does so for a
    // value of whatever kind without entering it.
    pull.skip();
    ASSERT_TRUE(pull.member(key));
    EXPECT_EQ(key, "c");
    pull.enterArray();
    EXPECT_FALSE(pull.element());
    ASSERT_TRUE(pull.member(key));
    EXPECT_EQ(key, "d");
    pull.enterArray();
    ASSERT_TRUE(pull.element());
    ASSERT_EQ(pull.next(), Pull::Kind::boolean);
    EXPECT_TRUE(pull.boolean());
    ASSERT_TRUE(pull.element());
    EXPECT_FALSE(pull.boolean());
    ASSERT_TRUE(pull.element());
    ASSERT_EQ(pull.next(), Pull::Kind::null);
    pull.null();
    EXPECT_FALSE(pull.element());
    EXPECT_FALSE(pull.member(key));
    pull.end();

    // What is asked for must be what comes next.
    for (const char* text : {"\"a\"", "[1]", "nul"}) {
        Pull other(text);
        // number() neither converts a string nor steps into an array, and a misspelled literal is
        // refused the same way.
        EXPECT_THROW(other.number(), Pull::Malformed) << text;
    }
    Pull trailing("{} {}");
    trailing.skip();
    EXPECT_THROW(trailing.end(), Pull::Malformed);
}

TEST(PullJSON, FaultsSayWhereAndWhy) {
    struct Case {
        std::string text;
        std::size_t offset;
        Fault fault;
    };
    const Case cases[] = {
        {"", 0, Fault::endOfText},
        {"[1, 2", 5, Fault::endOfText},
        {"[1, ]", 4, Fault::expectedValue},
        {"{\"a\":1,}", 7, Fault::expectedKey},
        {"{\"a\" 1}", 5, Fault::expectedColon},
        {"[1 2]", 3, Fault::expectedSeparator},
        {"{} x", 3, Fault::trailingContent},
        {"\"a\tb\"", 2, Fault::controlCharacter},
        {"[\"a\xFF\"]", 3, Fault::malformedUTF8},
        {"\"\\x\"", 3, Fault::unknownEscape},
        // At the first of the four digits, however many of them are good.
        {"\"\\u12G4\"", 3, Fault::badUnicodeEscape},
        {"\"\\ude00\"", 7, Fault::loneSurrogate},
        {"\"\\ud83dx\"", 7, Fault::loneSurrogate},
        // A backslash after a high surrogate that starts no "\u" fails at the byte after it.
        {"\"\\ud83d\\n\"", 8, Fault::loneSurrogate},
        {"\"\\ud83d\\u0041\"", 13, Fault::loneSurrogate},
        {"[-x]", 2, Fault::expectedDigit},
        {"1.e5", 2, Fault::expectedDigit},
        {"[tru]", 1, Fault::badLiteral},
        {"1e400", 5, Fault::outOfRange},
        // The offset counts from the start of the text, a skipped byte order mark included.
        {"\xEF\xBB\xBF[x]", 4, Fault::expectedValue},
    };
    for (const Case& c : cases) {
        try {
            Pull pull(c.text);
            pull.skip();
            pull.end();
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.text);
        } catch (const Pull::Malformed& malformed) {
            EXPECT_EQ(malformed.offset, c.offset) << ::testing::PrintToString(c.text);
            EXPECT_EQ(malformed.fault, c.fault) << ::testing::PrintToString(c.text);
        }
    }
    Pull refusing("\xEF\xBB\xBF{}", Pull::ByteOrderMark::refused);
    try {
        refusing.next();
        ADD_FAILURE() << "a byte order mark was skipped";
    } catch (const Pull::Malformed& malformed) {
        EXPECT_EQ(malformed.offset, 0u);
        EXPECT_EQ(malformed.fault, Fault::expectedValue);
    }
}

// The pull reader converts numbers without building a tree value: each kind and value must still be
// the tree reader's, at the 64-bit limits and past them, for fractions, exponents and underflow.
TEST(PullJSON, NumbersAreWhatTheTreeReaderMakes) {
    for (const char* text :
         {"0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
          "-9223372036854775809", "1.5", "1E2", "-1.25e-3", "1e-400", "123456789012345678901234", "-0.0"}) {
        Pull pull(text);
        const Pull::Number number = pull.number();
        pull.end();
        const std::optional<Value> tree = parse(text);
        ASSERT_TRUE(tree) << text;
        switch (number.kind) {
            case Pull::Number::Kind::unsignedInteger:
                EXPECT_TRUE(tree->is_number_unsigned()) << text;
                EXPECT_EQ(number.unsignedValue, tree->get<std::uint64_t>()) << text;
                break;
            case Pull::Number::Kind::signedInteger:
                EXPECT_TRUE(tree->is_number_integer() && !tree->is_number_unsigned()) << text;
                EXPECT_EQ(number.signedValue, tree->get<std::int64_t>()) << text;
                break;
            case Pull::Number::Kind::floating:
                EXPECT_TRUE(tree->is_number_float()) << text;
                EXPECT_EQ(number.floatingValue, tree->get<double>()) << text;
                EXPECT_EQ(std::signbit(number.floatingValue), std::signbit(tree->get<double>())) << text;
                break;
        }
    }
}

TEST(PullJSON, NumberTextIsTheNumberAsWritten) {
    Pull pull("[-0, 1.50, 2E-3, 1e400, -123456789012345678901234567890]");
    pull.enterArray();
    std::vector<std::string_view> texts;
    while (pull.element()) {
        texts.push_back(pull.numberText());
    }
    pull.end();
    EXPECT_EQ(texts, (std::vector<std::string_view>{"-0", "1.50", "2E-3", "1e400",
                                                    "-123456789012345678901234567890"}));
    for (const char* text : {"01", "-", "1.", "1e+"}) {
        Pull bad(text);
        bool refused = false;
        try {
            bad.numberText();
            bad.end();
        } catch (const Pull::Malformed&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << text;
    }
}

TEST(PullJSON, SkipsDeepNestingWithoutRecursion) {
    // 2^20 is 1048576 levels, far more than a reader with a stack frame per level could be
    // expected to survive.
    std::string text(1 << 20, '[');
    text.append(1 << 20, ']');
    EXPECT_TRUE(pullAccepts(text));
    // With a single closing bracket fewer the text is incomplete, which shows that the depth is
    // tracked exactly to the last level.
    text.pop_back();
    EXPECT_FALSE(pullAccepts(text));
}

TEST(ParseJSON, ObjectsOnlyForParseObject) {
    EXPECT_TRUE(parseObject(R"({"a":1})"));
    // The fourth text is a string that merely contains braces. The last one is not JSON at all,
    // and the caller gets the same empty result as for a value of the wrong type.
    for (const char* text : {"[]", "1", "null", "\"{}\"", "{"}) {
        EXPECT_EQ(parseObject(text), std::nullopt) << text;
    }
}

TEST(LenientReading, ValuesCountOnlyWithTheirExpectedType) {
    // The lookups answer a missing member and one of another type alike, with a null pointer or an
    // empty optional, and convert nothing: the number 1 is not taken for true.
    const Value input = parsed(R"({"s":"text","n":1,"b":true,"o":{"x":1},"a":[1],"z":null,
                                   "ss":["a","b"],"mixed":["a",1],"empty":[]})");
    ASSERT_NE(string(input, "s"), nullptr);
    EXPECT_EQ(*string(input, "s"), "text");
    EXPECT_EQ(string(input, "n"), nullptr);
    EXPECT_EQ(string(input, "z"), nullptr);
    EXPECT_EQ(string(input, "missing"), nullptr);

    EXPECT_EQ(boolean(input, "b"), true);
    EXPECT_EQ(boolean(input, "n"), std::nullopt);
    EXPECT_EQ(boolean(input, "s"), std::nullopt);

    ASSERT_NE(object(input, "o"), nullptr);
    EXPECT_EQ(*object(input, "o"), parsed(R"({"x":1})"));
    EXPECT_EQ(object(input, "a"), nullptr);
    ASSERT_NE(array(input, "a"), nullptr);
    EXPECT_EQ(array(input, "o"), nullptr);

    EXPECT_EQ(strings(input, "ss"), (std::vector<std::string>{"a", "b"}));
    // An empty array is a result of its own, an empty vector, and differs from the empty optional.
    // A single element of another type refuses the whole list, not just that element.
    EXPECT_EQ(strings(input, "empty"), std::vector<std::string>{});
    EXPECT_EQ(strings(input, "mixed"), std::nullopt);
    EXPECT_EQ(strings(input, "s"), std::nullopt);

    // member() looks at presence alone, so it can tell a member that is null from one that is
    // missing; string() cannot.
    ASSERT_NE(member(input, "z"), nullptr);
    EXPECT_TRUE(member(input, "z")->is_null());
    EXPECT_EQ(member(input, "missing"), nullptr);

    // Not an object at all.
    const Value list = parsed(R"(["s"])");
    EXPECT_EQ(member(list, "s"), nullptr);
    // A key is not taken as an index: "0" does not reach the first element of an array.
    EXPECT_EQ(string(list, "0"), nullptr);
    EXPECT_EQ(boolean(Value("x"), "x"), std::nullopt);
}

// Same types all the way down: nlohmann's equality takes unsigned 1 and signed 1 for the same value.
bool identical(const Value& a, const Value& b) {
    // With the types compared first, the branches below need to look at the type of one side only.
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_number_float()) {
        // -0.0 and 0.0 compare equal, so the sign bit is compared as well to catch a lost minus
        // sign.
        return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
    }
    if (a.is_object()) {
        // The sizes must match before the loop, which tests only x against its end; y would
        // otherwise run past its own.
        if (a.size() != b.size()) {
            return false;
        }
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !identical(*x, *y)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t index = 0; index < a.size(); ++index) {
            if (!identical(a[index], b[index])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// The reader builds exactly the values that nlohmann's own parser builds, and refuses what it refuses.
void expectSameAsNlohmann(const std::string& text, const std::string& name) {
    // The last argument turns exceptions off: a text that nlohmann refuses yields a discarded
    // value, which is tested below.
    const Value reference = Value::parse(text, nullptr, false);
    const std::optional<Value> read = parse(text);
    // The pull reader builds no value to compare, so it is held to the same verdict as the tree
    // reader.
    EXPECT_EQ(pullAccepts(text), read.has_value()) << name;
    if (reference.is_discarded()) {
        EXPECT_EQ(read, std::nullopt) << name;
    } else {
        // This has to be the fatal form, since the next check dereferences the optional.
        ASSERT_TRUE(read) << name;
        EXPECT_TRUE(identical(*read, reference))
            << name << ": " << read->dump() << " against " << reference.dump();
    }
}

TEST(ParseJSON, BuildsTheValuesNlohmannBuilds) {
    // clang-format off
    const std::string cases[] = {
        // numbers: signedness, 64-bit limits, fractions, exponents, overflow and underflow, bad forms
        "0", "-0", "-0.0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1.5", "1E2", "1e+2", "-1.25e-3", "1e-400", "1e400", "-1e400",
        "123456789012345678901234", "0.1e1", "2.2250738585072011e-308", "1.", ".5", "+1", "01", "-", "1e", "1e+",
        "--1", "0x1",
        // numbers that only exact rounding reads right: halfway cases, more digits than 64 bits hold, the
        // subnormal and overflow boundaries
        "9007199254740993.0", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203126", "2.4703282292062327e-324",
        "2.4703282292062328e-324", "1.7976931348623158e308", "1.7976931348623159e308", "7.2057594037927933e16",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001e-200",
        // strings: escapes, surrogates, UTF-8 at and past the limits, control characters, runs past eight bytes
        R"("\u00e9\u20ac\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\uD83D\uDE00")",
        R"("\u0000")", R"("\x")", R"("\u12")", R"("\u12G4")", R"("a\"b\\c\/d\b\f\n\r\t")",
        "\"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\"", "\"\xC3\"", "\"\xC0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xED\xBF\xBF\"", "\"\x7F\"", "\"\x1F\"", "\"12345678\\n12345678\xC3\xA9\"", "\"\"", "\"unterminated",
        // structure: duplicate keys, nesting, white space, byte order mark, misplaced punctuation
        R"({"b":1,"a":2,"b":3})", R"({"c":1,"b":2,"a":3,"b":4,"a":5,"0":6,"d":7})", R"({"b":1,"a":2,"a":3})",
        R"({"a":{"a":{"a":[]}}})", "[1,[2,[3,{}]],\"x\"]", " \t\r\n[ 1 , 2 ] \n",
        "\xEF\xBB\xBF{}", "\xEF\xBB{}", "[1 2]", "{\"a\":}", "{,}", "[,]", "{\"a\":1,}", "{1:2}", "tru", "nul",
        "true false", "[true,false,null]", "[", "]", "{\"a\"", "{\"a\":1", "[\"\"]"};
    // clang-format on
    for (const std::string& text : cases) {
        expectSameAsNlohmann(text, text);
    }
}

// The reader and the writer skip plain bytes in blocks; a special byte must be found wherever it
// falls in or between blocks.
TEST(ParseJSON, FindsSpecialBytesAtEveryPosition) {
    // Escapes of one letter and two-byte sequences are decoded on a path of their own: the sequences at
    // its limits and just past them, a lead byte without its continuation, escapes that are not.
    const std::string specials[] = {
        "\\\"",     "\\\\",     "\\\\\\\"", "\\n",  "\\u00e9",      "\xC3\xA9",    "\xE2\x80\xA6", "\x01",
        "\xFF",     "\"",       "/",        "\\b",  "\\t",          "\\q",         "\\\\\\n",      "\xC2\x80",
        "\xDF\xBF", "\xC1\xBF", "\xE0\xBF", "\xC3", "\xC3\xC3\xA9", "\xC3\xA9\\n", "\xDF\xC0",     "\\"};
    for (std::size_t length = 0; length < 40; ++length) {
        for (const std::string& special : specials) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string content(length, 'a');
                content.insert(at, special);
                // The content stands twice, at different distances from the start and with a
                // different byte after it. A reverse solidus at the very end escapes the quotation
                // mark in the first string, but forms the bad escape \x in the second.
                expectSameAsNlohmann("[\"" + content + "\",\"" + content + "x\"]", content);
            }
        }
    }
}

// A string with escapes is decoded into room for its raw text, on the stack when it is short; the
// decoded text must come out whole at every length around that limit, with escapes however dense
// and the string's end at the end of the input or not.
TEST(ParseJSON, DecodesStringsWithEscapesOfEveryLengthAndDensity) {
    const std::string specials[] = {"\\\"", "\\\\",    "\\\\\\\"",       "\\\\\\\\", "\\n",
                                    "\\/",  "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    for (std::size_t length : {1u, 15u, 16u, 17u, 200u, 230u, 239u, 240u, 241u, 256u, 1000u, 5000u}) {
        for (std::size_t every = 1; every <= 19; every += 3) {
            for (const std::string& special : specials) {
                std::string content;
                // The length counts raw bytes, before decoding, and may be passed by the rest of
                // the last special. With length 15, a special of \n and every fourth place, the
                // content is \nbcd\nfgh\njkl, which is just 15 bytes.
                for (std::size_t index = 0; content.size() < length; ++index) {
                    content +=
                        index % every == 0 ? special : std::string(1, static_cast<char>('a' + index % 26));
                }
                const std::string name =
                    std::to_string(length) + " every " + std::to_string(every) + " " + special;
                // Four surroundings: the string ends where the input ends, it is followed by more
                // text and shifted by an x, its closing mark is missing, and a control character
                // stands just before that mark.
                expectSameAsNlohmann("\"" + content + "\"", name);
                expectSameAsNlohmann("[\"" + content + "\",\"x" + content + "\"]", name);
                expectSameAsNlohmann("\"" + content, name + " unterminated");
                expectSameAsNlohmann("\"" + content + "\x01\"", name + " control");
            }
        }
    }
}

// After its first stop, a long string is decoded 64 bytes at a time from that stop on: a second stop
// must be taken at every place of those 64 bytes and of the next, one that reaches across their
// border included, with the decoding going on to an end that is near or far.
TEST(ParseJSON, DecodesStopsAtEveryPlaceOfLongStrings) {
    const std::string specials[] = {"\\\"",
                                    "\\\\",
                                    "\\n",
                                    "\\u00e9",
                                    "\\ud83d\\ude00",
                                    "\xC3\xA9",
                                    "\xE2\x80\xA6",
                                    "\xF0\x9F\x98\x80",
                                    "\\q",
                                    "\xC3",
                                    "\x01",
                                    "\"",
                                    "\\"};
    for (std::size_t at = 0; at < 140; ++at) {
        for (std::size_t tail : {0u, 1u, 15u, 50u, 63u, 64u, 65u, 130u}) {
            for (const std::string& special : specials) {
                const std::string content = "\\t" + std::string(at, 'a') + special + std::string(tail, 'b');
                expectSameAsNlohmann("[\"" + content + "\",\"" + content + "\"]", content);
                expectSameAsNlohmann("\"" + content, content + " unterminated");
            }
        }
    }
}

// The end of a string with escapes is found 64 bytes at a time from which quotation marks the runs of
// reverse solidi escape: runs of every length, ending in a quotation mark or not, at every position
// around and across those 64 bytes, one run or several.
TEST(ParseJSON, FindsTheEndOfAStringAfterRunsOfReverseSolidi) {
    for (std::size_t run = 1; run <= 6; ++run) {
        for (const char* after : {"\"", "n", "\\\"", "\"x\\\\"}) {
            // 140 places cover two blocks of 64 bytes and part of a third, so a run starts at each
            // offset of a block and also lies across a boundary.
            for (std::size_t at = 0; at < 140; ++at) {
                // The scan starts at the first escape, so the run falls at each place of its 64 bytes.
                std::string content = "\\t" + std::string(at, 'a');
                // An odd run escapes the byte after it and an even one does not. With one reverse
                // solidus before a quotation mark the string goes on; with two the string ends
                // there, and the bytes that follow make the text invalid.
                content.append(run, '\\');
                content += after;
                // More than 64 plain bytes follow, so the scan has to carry on into another block
                // after the run.
                content.append(70, 'b');
                expectSameAsNlohmann("[\"" + content + "\",\"" + content + "\"]", content);
                expectSameAsNlohmann("\"" + content + "\"", content);
                expectSameAsNlohmann("\"" + content, content + " unterminated");
            }
        }
    }
    // Runs of 0 to 4 reverse solidi in turn, each ended by a quotation mark or an n, so that many
    // runs share one block.
    std::string dense;
    for (std::size_t index = 0; dense.size() < 400; ++index) {
        dense.append(index % 5, '\\');
        dense += index % 2 == 0 ? "\"" : "n";
    }
    // A cut may fall inside a run, which turns an odd run into an even one or the reverse and so
    // changes which quotation mark ends the string.
    for (std::size_t cut = 0; cut < dense.size(); cut += 7) {
        const std::string content = dense.substr(cut);
        expectSameAsNlohmann("\"" + content + "\"", "dense from " + std::to_string(cut));
        expectSameAsNlohmann("{\"k\":\"" + content + "\",\"z\":1}",
                             "dense in an object from " + std::to_string(cut));
    }
}

TEST(CompactJSON, WritesStringsAsNlohmannDoesAtEveryPosition) {
    const std::string specials[] = {
        "\"", "\\", "\n", "\x01", "\x1F", "\x7F", "/", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    for (std::size_t length = 0; length < 40; ++length) {
        for (const std::string& special : specials) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string content(length, 'a');
                content.insert(at, special);
                EXPECT_EQ(compact(Value(content)), Value(content).dump())
                    << ::testing::PrintToString(content);
                // nlohmann's dump() leaves the solidus alone, so the expected text for escapeSlash
                // is made from it by hand.
                std::string slashed = Value(content).dump();
                // After the insertion the solidus found stands one place further on. A step of 2
                // passes both it and its escape; a step of 1 would find the same solidus again
                // without end.
                for (std::size_t index = 0; (index = slashed.find('/', index)) != std::string::npos;
                     index += 2) {
                    slashed.insert(index, 1, '\\');
                }
                EXPECT_EQ(compact(Value(content), {.escapeSlash = true}), slashed);
            }
        }
        // A lead byte as the last byte of the string: the writer must notice the missing
        // continuation at each distance from the start of a block.
        std::string broken(length, 'a');
        broken += "\xC3";
        EXPECT_EQ(compact(Value(broken)), std::nullopt);
    }
}

TEST(ParseJSON, BuildsWhatNlohmannBuildsForConformanceFiles) {
    const std::string folder = tirvel::testing::conformanceFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "no conformance folder configured";
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Binary mode keeps the bytes as they are; a translated line ending would change what is
        // being tested.
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // nlohmann stops at a NUL byte; this reader refuses the text instead.
        if (content.find('\0') == std::string::npos) {
            expectSameAsNlohmann(content, entry.path().filename().string());
        }
    }
}

// Runs the y_ (must parse) and n_ (must not) files of a JSON conformance suite when one is configured.
TEST(ParseJSON, ConformanceFiles) {
    const std::string folder = tirvel::testing::conformanceFolder();
    if (folder.empty()) {
        GTEST_SKIP() << "no conformance folder configured";
    }
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The prefix of the file name holds the verdict. Files with neither prefix are passed over
        // here, though the comparison with nlohmann above does take them in.
        const bool accept = name.starts_with("y_");
        if (!accept && !name.starts_with("n_")) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(parse(content).has_value(), accept) << name;
        ++checked;
    }
    // A folder without a single matching file must fail, or a wrong path could pass as success.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tirvel::json
