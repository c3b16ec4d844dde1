/*
 * Checks the text framing of commands and packet headers between a render client and its server.
 * Records built with commandRecord or written by hand are pushed through a CommandReader, and the
 * tests compare the commands that come out and the verdict of feed. feedAll collects the commands
 * of one chunk; the limit test passes a handler instead, so that it can change the reader between
 * two records or end the reading. A reader keeps an unfinished record and a fault from one call to
 * the next, so independent cases need a reader of their own.
 */
#include <gtest/gtest.h>

#include "renderer/networkprotocol.h"

#include <string>
#include <vector>

namespace
{

using Command = NetworkProtocol::CommandReader::Command;

std::vector<Command> feedAll(NetworkProtocol::CommandReader& reader, const std::string& bytes, bool* ok = nullptr)
{
    // Commands completed before a fault are returned as well; only ok tells whether the chunk was
    // accepted.
    std::vector<Command> out;
    const bool fed = reader.feed(bytes.data(), bytes.size(), &out);
    if (ok)
        *ok = fed;
    return out;
}

std::string payloadText(const Command& c)
{
    return std::string(c.payload.begin(), c.payload.end());
}

} // namespace

TEST(NetworkProtocol, CommandRecordsAreWrittenAsTheServerReadsThem)
{
    // The payload holds a line feed and a blank itself, so it can be recovered only by counting
    // its 5 bytes, not by looking for a separator.
    const std::vector<uint8_t> scene = {'a', '\n', 'b', ' ', 'c'};
    const std::vector<char> load = NetworkProtocol::commandRecord("load", "", scene);
    EXPECT_EQ(std::string(load.begin(), load.end()), std::string("load 5\r\na\nb c"));
    // The arguments contain a blank too. The length is the last word of the line, so what lies
    // between the first word and the last, here "core/ 3", is the argument text.
    const std::vector<char> start = NetworkProtocol::commandRecord("startnode", "core/ 3", {});
    EXPECT_EQ(std::string(start.begin(), start.end()), "startnode core/ 3 0\r\n");

    NetworkProtocol::CommandReader reader;
    std::string both(load.begin(), load.end());
    both.append(start.begin(), start.end());
    const std::vector<Command> commands = feedAll(reader, both);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].word, "load");
    EXPECT_EQ(payloadText(commands[0]), "a\nb c");
    EXPECT_EQ(commands[1].word, "startnode");
    EXPECT_EQ(commands[1].args, "core/ 3");
    EXPECT_TRUE(commands[1].payload.empty());
}

TEST(NetworkProtocol, RecordsSplitAnywhereAreReassembledInOrder)
{
    // The same stream fed whole and in every two-piece cut gives the same
    // commands: a line or a payload may end a read anywhere.
    const std::string stream = "load 10\r\n0123456789pause 0\r\nstartnode   core/   3  0\r\nstop\r\nbufferupdate 0\r\n";
    // The cuts at 0 and at the full size feed an empty chunk first or last, which must change
    // nothing.
    for (size_t cut = 0; cut <= stream.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        NetworkProtocol::CommandReader reader;
        std::vector<Command> commands = feedAll(reader, stream.substr(0, cut));
        for (Command& c : feedAll(reader, stream.substr(cut)))
            commands.push_back(std::move(c));
        ASSERT_EQ(commands.size(), 4u);
        EXPECT_EQ(commands[0].word, "load");
        EXPECT_EQ(payloadText(commands[0]), "0123456789");
        EXPECT_EQ(commands[1].word, "pause");
        // Runs of blanks separate; the argument keeps its inner blanks.
        EXPECT_EQ(commands[2].word, "startnode");
        EXPECT_EQ(commands[2].args, "core/   3");
        // "stop" alone has no length: ignored, it does not swallow the next.
        EXPECT_EQ(commands[3].word, "bufferupdate");
    }
}

TEST(NetworkProtocol, FramesThatBreakTheFramingAreRefused)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // 67108865 is one more than the largest payload accepted at the end of this test, 64 * 1024 *
    // 1024 = 67108864.
    const Case cases[] = {
        {"line longer than the limit", std::string(NetworkProtocol::maxServerLine + 1, 'x')},
        {"length that is no number", "load abc\r\n"},
        {"negative length", "load -5\r\n"},
        {"length with a sign", "load +5\r\n"},
        {"length over the payload limit", "load 67108865\r\n"},
        {"length beyond 64 bits", "load 99999999999999999999999\r\n"},
        {"length with trailing text", "load 12abc\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NetworkProtocol::CommandReader reader;
        bool ok = true;
        const std::vector<Command> commands = feedAll(reader, "pause 0\r\n" + c.bytes + "resume 0\r\n", &ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(reader.error().empty());
        // What came before is delivered; nothing after the fault is read.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].word, "pause");
        std::vector<Command> more;
        const std::string next = "resume 0\r\n";
        // A fault is final: even a well-formed record is refused afterwards, since the reader no
        // longer knows where a record begins.
        EXPECT_FALSE(reader.feed(next.data(), next.size(), &more));
        EXPECT_TRUE(more.empty());
    }
    // The largest allowed payload is accepted.
    NetworkProtocol::CommandReader reader;
    bool ok = false;
    // Only the header is fed, so no command can come out yet; ok alone shows that the length was
    // accepted.
    EXPECT_TRUE(feedAll(reader, "load 67108864\r\n", &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(NetworkProtocol, APayloadLimitAppliesFromTheNextHeaderOn)
{
    // A handler may lower or raise the limit between two records of one
    // read: the second record is judged by the limit the first one set.
    NetworkProtocol::CommandReader reader;
    reader.setPayloadLimit(4, "before the secret");
    std::vector<std::string> words;
    const std::string stream = "auth 4\r\nabcdload 6\r\n123456";
    // "auth 4" just meets the limit of 4, while "load 6" exceeds it. The second record passes only
    // because the handler raises the limit before its header is judged, although both arrive in
    // the same chunk.
    EXPECT_TRUE(reader.feed(stream.data(), stream.size(), [&](Command&& c) {
        words.push_back(c.word);
        reader.setPayloadLimit(NetworkProtocol::maxPayload, std::string());
        return true;
    }));
    EXPECT_EQ(words, (std::vector<std::string> {"auth", "load"}));

    // Above the limit the header is refused before anything is allocated.
    NetworkProtocol::CommandReader strict;
    strict.setPayloadLimit(4096, "before the secret");
    bool ok = true;
    EXPECT_TRUE(feedAll(strict, "auth 4096\r\n", &ok).empty());
    EXPECT_TRUE(ok);
    NetworkProtocol::CommandReader refusing;
    refusing.setPayloadLimit(4096, "before the secret");
    EXPECT_TRUE(feedAll(refusing, "auth 67108864\r\n", &ok).empty());
    EXPECT_FALSE(ok);
    // The text given to setPayloadLimit ends the message, so it has to read on from "accepted".
    EXPECT_EQ(refusing.error(), "the payload length \"67108864\" is more than the 4096 bytes accepted before the secret");

    // A handler that answers false leaves the rest unread.
    NetworkProtocol::CommandReader stopping;
    words.clear();
    const std::string two = "pause 0\r\nresume 0\r\n";
    // Stopping is the handler's choice and no framing fault, so feed still returns true.
    EXPECT_TRUE(stopping.feed(two.data(), two.size(), [&](Command&& c) {
        words.push_back(c.word);
        return false;
    }));
    EXPECT_EQ(words, std::vector<std::string> {"pause"});
}

TEST(NetworkProtocol, PacketHeaders)
{
    EXPECT_EQ(NetworkProtocol::documentHeader(42), "42\r\n");
    EXPECT_EQ(NetworkProtocol::dataHeader(65537, 0), "DATA 65537 0\r\n");
    EXPECT_EQ(NetworkProtocol::sliceHeader(65536, 7), "SLCE 65536 7\r\n");
    uint64_t v = 0;
    EXPECT_TRUE(NetworkProtocol::readDecimal("65535", 65535, &v));
    EXPECT_EQ(v, 65535u);
    // The bound itself is allowed, one more is not. The last text is 2^64: arithmetic that wraps
    // would turn it into 0 and let it pass the bound.
    for (const char* bad : {"65536", "", "1 2", "0x10", "-1", "18446744073709551616"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(NetworkProtocol::readDecimal(bad, 65535, &v));
    }
}
