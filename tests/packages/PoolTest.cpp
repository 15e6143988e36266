/*
 * Checks the pool of shared strings, the parser of digest texts and the pooled storage of digest
 * records. Equal texts have to yield one pointer that stays valid while the pool grows, because
 * other code compares such pointers. The pool is shared by the whole process, so its counts are
 * compared with each other or with an earlier reading, not with fixed numbers.
 */
#include "packages/StringPool.h"

#include "common/error.h"
#include "packages/DependencyFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(StringPool, EqualTextsGiveOnePointer)
{
    std::string a = "pool-test-name";
    std::string b(a.begin(), a.end());  // another buffer
    const char* pa = internString(a);
    EXPECT_EQ(pa, internString(b));
    EXPECT_EQ(pa, internString("pool-test-name"));
    EXPECT_STREQ(pa, "pool-test-name");
    // One changed last character or one missing character has to give another pointer, so both
    // content and length count.
    EXPECT_NE(pa, internString("pool-test-namf"));
    EXPECT_NE(pa, internString("pool-test-nam"));
    const char* empty = internString("");
    EXPECT_EQ(empty, internString(std::string()));
    EXPECT_STREQ(empty, "");
    // Texts with embedded zero bytes are distinct from their prefix.
    EXPECT_NE(internString(std::string_view("ab\0c", 4)), internString("ab"));
}

TEST(StringPool, GrowingKeepsEveryPointerValidAndUnique)
{
    std::vector<const char*> first;
    std::size_t bucketsBefore = internBucketCount();
    for (int k = 0; k < 5000; ++k) {
        first.push_back(internString("grow-" + std::to_string(k)));
    }
    EXPECT_GT(internBucketCount(), bucketsBefore);
    // After growth there are at least as many buckets as strings, which keeps the chains short on
    // average.
    EXPECT_GE(internBucketCount(), internedCount());
    for (int k = 0; k < 5000; ++k) {
        std::string text = "grow-" + std::to_string(k);
        ASSERT_EQ(internString(text), first[k]);
        ASSERT_STREQ(first[k], text.c_str());
    }
}

TEST(StringPool, LongTextsFitOrGetStorageOfTheirOwn)
{
    // With its closing zero this text takes 65536 bytes; the next one takes 70001 and gets storage
    // of its own.
    std::string fits(65535, 'x');
    std::string tooLong(70000, 'y');
    std::string next(40000, 'z');
    const char* a = internString(fits);
    const char* b = internString(tooLong);
    const char* c = internString(next);
    EXPECT_EQ(std::strlen(a), 65535u);
    EXPECT_EQ(std::strlen(b), 70000u);
    EXPECT_EQ(std::strlen(c), 40000u);
    EXPECT_EQ(a, internString(std::string(65535, 'x')));
    EXPECT_EQ(b, internString(std::string(70000, 'y')));
    // The first text is read again last, to show that the later ones did not overwrite it.
    EXPECT_EQ(std::string(a), fits);
}

TEST(Md5Text, ParsesThirtyTwoOrSixtyFourHexCharacters)
{
    unsigned char d[16];
    // The buffer is filled with a pattern so that the empty text has to write the zeros itself.
    std::memset(d, 0xee, sizeof d);
    parseMd5Text(d, "");
    EXPECT_EQ(std::vector<unsigned char>(d, d + 16), std::vector<unsigned char>(16, 0));

    const unsigned char expected[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                        0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    // Case does not matter. In the 64-character text only the first half is parsed, so the z
    // characters at its end cause no error.
    for (const char* text : {"d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E",
                             "d41d8cd98f00b204e9800998ecf8427e0000000000000000000000000000zzzz"}) {
        SCOPED_TRACE(text);
        parseMd5Text(d, text);
        EXPECT_EQ(std::memcmp(d, expected, 16), 0);
    }
}

TEST(Md5Text, RejectsOtherLengthsAndNonHexCharacters)
{
    unsigned char d[16] = {};
    // The first text is one character short. The others hold a g, whose character code is 103, in
    // the first pair and in the last.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"d41d8cd98f00b204e9800998ecf8427", "MD5 string size is not 32- 31 d41d8cd98f00b204e9800998ecf8427\n"},
        {"g41d8cd98f00b204e9800998ecf8427e", "MD5 string contains non-hex symbol: g (103)\n"},
        {"d41d8cd98f00b204e9800998ecf842g7", "MD5 string contains non-hex symbol: g (103)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseMd5Text(d, c.text);
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.text(), c.message);
            EXPECT_EQ(e.e_class, 3);
            EXPECT_EQ(e.repeat, 1);
            EXPECT_EQ(e.sysState, 1);
            EXPECT_EQ(e.support, 3);
        }
    }
    // The pairs before the bad one are already stored.
    EXPECT_EQ(d[0], 0xd4);
    // The bad pair g7 is the sixteenth, so index 14 is the last byte written, from the pair 42.
    EXPECT_EQ(d[14], 0x42);
}

TEST(Md5Pool, HandsOutFreshZeroedRecordsAndRefusesOtherSizes)
{
    auto* a = new DependencyFile::md5rep_t;
    auto* b = new DependencyFile::md5rep_t;
    EXPECT_NE(a, b);
    EXPECT_EQ(std::vector<unsigned char>(b->bytes, b->bytes + 16), std::vector<unsigned char>(16, 0));
    delete a;  // gives nothing back: the next record is another one
    auto* c = new DependencyFile::md5rep_t;
    EXPECT_NE(c, a);
    // The pool hands out records of one size, so calling operator new directly with another size
    // has to throw.
    EXPECT_THROW(DependencyFile::md5rep_t::operator new(32), error);
    EXPECT_THROW(DependencyFile::operator new(8), error);
}
