/*
 * Drives a SerialLink over a pseudo-terminal through opening, receiving, sending, failing and
 * closing. A monitor thread waits for input and posts a notification carrying the opening it
 * belongs to; the test's thread plays the window, reads the bytes out and so acknowledges it, and
 * until then the monitor posts no other. Faults are injected through the port system and the
 * events object, which also records boxes, notifications and received bytes. After a failed read
 * or write the link is broken: it still counts as open but has no port, and it has to be closed
 * before it is opened again.
 */
#include "link_fixture.h"

#include "modbus/line_rules.h"
#include "tests/support/watchdog.h"

#include <dirent.h>
#include <time.h>

#include <optional>
#include <string>

namespace {

// A Modbus RTU request: device 1, function 3, five registers from address 0, then the CRC with its
// low byte first.
const std::vector<std::uint8_t> kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

void closeWithin(SerialLink& link, const std::string& when)
{
    // Lives until close() has returned, so a close that hangs on the monitor is caught after 5
    // seconds, with the given text saying which one it was.
    Watchdog watchdog("close " + when, 5s);
    link.close();
}

TEST_F(SerialLinkTest, CompleteOpenThenCloseReleasesEverythingOnceAndReopens)
{
    openAt(9600);

    expectOpen();
    // A set notifyAck means that no notification is outstanding, which is how a new opening has to
    // start.
    EXPECT_TRUE(link.state().notifyAck->isSet());
    EXPECT_TRUE(link.state().monitorRunning.load());
    EXPECT_EQ(system.livePorts(), 1);
    // Makes sure the monitor is already inside its wait, so that the close below really has to
    // wake it.
    ASSERT_TRUE(system.waitForCalls(PortOp::WaitForInput, 1, 5s));

    closeWithin(link, "while the monitor waits for characters");
    expectClosed();
    EXPECT_FALSE(link.state().monitorRunning.load());
    EXPECT_EQ(system.calls(PortOp::Discard), 1);

    link.close();
    EXPECT_EQ(system.calls(PortOp::Discard), 1) << "a second close found something to release";
    EXPECT_TRUE(events.boxes().empty());

    openAt(9600);
    expectOpen();
    expectRoundTrip(pty, {0x01, 0x03, 0x0A});
}

enum class Provoke {
    Nothing,
    BytesArrive,
    FrameSent,
};

struct FaultCase {
    const char* name;
    std::optional<PortOp> fault; // none: posting the notification fails
    Provoke provoke;
    // Compared when a box is expected; in rows without one the value has no effect.
    BoxKind kind;
    std::string box; // empty: no box
    bool portOpen;
    // Differs from portOpen after a failed read or write: the link still counts as open, but its
    // port and notifyAck are gone.
    bool held; // the port and notifyAck
};

class InjectedFault : public SerialLinkTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, ShowsItsMessageLeavesItsStateAndTheCloseCleansUp)
{
    const FaultCase& row = GetParam();
    // Set before the open, because several rows fail inside it. Faults of reading, writing or
    // posting stay without effect until the step below provokes them.
    if (row.fault)
        system.fail(*row.fault);
    else
        events.setPostFails(true);

    openAt(9600);
    switch (row.provoke) {
    case Provoke::BytesArrive:
        ASSERT_TRUE(pty.writeFar({0x01, 0x03, 0x0A}));
        // Reading out happens on this thread, so the notification has to be pumped for a read or
        // status fault to show.
        ASSERT_TRUE(events.pumpUntil(link, [&] { return !events.boxes().empty(); }, 5s));
        break;
    case Provoke::FrameSent:
        link.send(kReadRequest);
        break;
    case Provoke::Nothing:
        // A box of the monitor comes from its own thread.
        if (!row.box.empty()) {
            ASSERT_TRUE(events.waitForBoxCount(1, 5s));
        }
        break;
    }

    // The fault has shown; it heals, and a notification the monitor had
    // already on its way finds nothing left.
    system.healAll();
    events.setPostFails(false);
    settle();

    // Copied before the close, so that a box shown by the close makes the later count differ.
    const auto boxes = events.boxes();
    if (row.box.empty()) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, row.box);
        EXPECT_EQ(boxes[0].kind, row.kind);
    }
    EXPECT_TRUE(events.received().empty());
    EXPECT_EQ(link.portOpen(), row.portOpen);
    EXPECT_EQ(link.state().port != nullptr, row.held);
    EXPECT_EQ(link.state().notifyAck != nullptr, row.held);
    if (row.held) {
        EXPECT_TRUE(link.state().notifyAck->isSet()) << "a notification stays outstanding";
    }
    EXPECT_EQ(system.livePorts(), row.held ? 1 : 0);
    EXPECT_EQ(events.openButtonEnabled(), !row.portOpen);
    // DTR goes up once in the rows where the open succeeded, and not at all where it was given up.
    EXPECT_EQ(system.calls(PortOp::RaiseDtr), row.portOpen ? 1 : 0);

    closeWithin(link, std::string("after the fault ") + row.name);
    EXPECT_EQ(events.boxes().size(), boxes.size()) << "the close showed a box";
    expectClosed();

    openAt(9600);
    expectOpen();
    // A failed read released the port without discarding its input. Its bytes are still
    // queued only because the pair holds the near side open (a real port's
    // queue goes with its last close), so let the new opening take them first.
    settle();
    expectRoundTrip(pty, {0x42});
}

// The rows fall into three groups. A fault before the port is ready ends the open and leaves
// nothing held. A fault of the monitor, the notification or the status query leaves the link open
// with its port. A failed read or write gives up the port while portOpen stays true.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFault,
    testing::Values(
        FaultCase{"event_not_created", PortOp::CreateEvent, Provoke::Nothing, BoxKind::Notice, "CreateEvent Error!",
                  false, false},
        FaultCase{"port_not_opened", PortOp::OpenPort, Provoke::Nothing, BoxKind::Notice, "串口打开失败!", false,
                  false},
        FaultCase{"line_not_configured", PortOp::ConfigureLine, Provoke::Nothing, BoxKind::Notice, "", false,
                  false},
        FaultCase{"input_watch_not_switched_on", PortOp::WatchInput, Provoke::Nothing, BoxKind::Notice,
                  "SetCommMask Error !", false, false},
        FaultCase{"monitor_thread_not_started", PortOp::StartThread, Provoke::Nothing, BoxKind::Owned,
                  "No CreateThread!", true, true},
        FaultCase{"monitor_wait_object_not_made", PortOp::CreateWaiter, Provoke::Nothing, BoxKind::Notice,
                  "overlapped.Event Create Error !", true, true},
        FaultCase{"every_wait_fails", PortOp::WaitForInput, Provoke::Nothing, BoxKind::Notice, "", true, true},
        FaultCase{"notification_not_posted", std::nullopt, Provoke::BytesArrive, BoxKind::Notice,
                  "PostMessage Error !", true, true},
        FaultCase{"status_query_fails", PortOp::QueuedBytes, Provoke::BytesArrive, BoxKind::Notice,
                  "ClearCommError !", true, true},
        FaultCase{"read_fails", PortOp::Read, Provoke::BytesArrive, BoxKind::Notice, "ReadFile Error!", true,
                  false},
        FaultCase{"write_fails", PortOp::Write, Provoke::FrameSent, BoxKind::Information, "发送数据出错", true,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialLinkTest, FailedReadLeavesTheLinkBrokenWithTheMonitorEnded)
{
    system.fail(PortOp::Read);
    openAt(9600);
    ASSERT_TRUE(pty.writeFar({0x01}));
    ASSERT_TRUE(events.pumpUntil(link, [&] { return !events.boxes().empty(); }, 5s));

    EXPECT_EQ(events.boxTexts(), std::vector<std::string>{"ReadFile Error!"});
    expectBroken();
    // With the monitor ended, nobody waits for this byte, so no second notification may follow.
    ASSERT_TRUE(pty.writeFar({0x02}));
    settle();
    EXPECT_EQ(events.pendingNotifications(), 0u);
    EXPECT_EQ(events.postedOpenings().size(), 1u) << "the ended monitor posted again";
}

TEST_F(SerialLinkTest, FailedStatusQueryDiscardsWhatIsQueuedAndTheLinkGoesOn)
{
    system.fail(PortOp::QueuedBytes);
    openAt(9600);
    ASSERT_TRUE(pty.writeFar({0xAA, 0xBB}));
    ASSERT_TRUE(events.pumpUntil(link, [&] { return !events.boxes().empty(); }, 5s));
    EXPECT_EQ(events.boxTexts(), std::vector<std::string>{"ClearCommError !"});

    // The two queued bytes were thrown away when the query failed. Only what is sent from here on
    // may be received.
    system.heal(PortOp::QueuedBytes);
    expectRoundTrip(pty, {0x01, 0x02});

    EXPECT_EQ(events.received(), (std::vector<std::uint8_t>{0x01, 0x02})) << "discarded bytes came through";
    EXPECT_EQ(events.boxes().size(), 1u);
    expectOpen();
}

TEST_F(SerialLinkTest, BurstsArriveOnceEachAndInOrder)
{
    openAt(9600);
    std::vector<std::uint8_t> sent;
    for (std::uint32_t burst = 1; burst <= 40; ++burst) {
        // Gives lengths from 1 to 97 in no regular order: the first three bursts are 38, 75 and 15
        // bytes, so the first read-out waits for 128 in all. The burst number also varies the
        // contents.
        const auto bytes = patternBytes(burst * 37 % 97 + 1, burst);
        ASSERT_TRUE(pty.writeFar(bytes));
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        // Now and then the window falls behind by a few bursts.
        if (burst % 3 == 0) {
            ASSERT_TRUE(events.receiveAtLeast(link, sent.size()));
        }
    }
    ASSERT_TRUE(events.receiveAtLeast(link, sent.size()));
    settle();

    EXPECT_EQ(events.received(), sent);
    // The monitor has to wait for the acknowledgement before it posts again, however many bursts
    // arrive meanwhile.
    EXPECT_EQ(events.mostPending(), 1u) << "more than one notification outstanding";
    for (const std::uint32_t chunk : events.receivedChunks())
        EXPECT_GT(chunk, 0u) << "an empty read was handed over";
    EXPECT_TRUE(events.boxes().empty());
}

TEST_F(SerialLinkTest, MoreThanTheReadOutBufferSentWhileTheWindowLagsArrivesWhole)
{
    openAt(9600);
    // The 17 extra bytes keep the total from being a multiple of the buffer, so the last read-out
    // is a partial one.
    const auto sent = patternBytes(3 * kReadOutBufferSize + 17);
    std::size_t written = 0;

    ASSERT_TRUE(events.pumpUntil(
        link,
        [&] {
            // Writes as much as fits now and continues from there on the next turn. Writing all of
            // it before pumping could block, since nobody would be emptying the line.
            written += pty.writeFarSome(sent.data() + written, sent.size() - written);
            return events.received().size() >= sent.size();
        },
        20s));
    settle();

    EXPECT_EQ(events.received(), sent);
    EXPECT_EQ(events.mostPending(), 1u);
}

TEST_F(SerialLinkTest, ShortReadsPassOnWhatCameAndTheRestFollowsUnasked)
{
    // At most 7 bytes a read, so 100 bytes take at least 15 reads. The far end writes once, so the
    // monitor has to notify again for bytes left queued.
    system.limitReads(7);
    openAt(9600);
    const auto sent = patternBytes(100, 5);

    ASSERT_TRUE(pty.writeFar(sent));
    ASSERT_TRUE(events.receiveAtLeast(link, sent.size()));

    EXPECT_EQ(events.received(), sent);
    for (const std::uint32_t chunk : events.receivedChunks()) {
        EXPECT_GT(chunk, 0u);
        EXPECT_LE(chunk, 7u);
    }
}

TEST_F(SerialLinkTest, NotificationThatFindsNothingQueuedReadsNothingAndAcknowledges)
{
    openAt(9600);
    expectRoundTrip(pty, {0x05, 0x06});
    settle();
    const std::size_t chunks = events.receivedChunks().size();

    // Repeats a notification already dealt with. The opening is still the current one, so it is
    // not ignored as stale: it finds nothing queued and has to leave notifyAck set.
    link.readOut(events.postedOpenings().back());

    EXPECT_EQ(events.receivedChunks().size(), chunks);
    EXPECT_TRUE(link.state().notifyAck->isSet());
    EXPECT_TRUE(events.boxes().empty());
}

TEST_F(SerialLinkTest, CloseWithANotificationOutstandingNeverHangsAndTheLateOneReadsNothing)
{
    for (std::uint32_t round = 0; round < 200; ++round) {
        openAt(9600);
        ASSERT_TRUE(pty.writeFar(patternBytes(16, round)));
        // Taken from the queue but not answered, so notifyAck stays unset while the link is
        // closed. The rounds repeat because the close can meet the monitor at different points.
        const auto late = events.takeNotification(5s);
        ASSERT_TRUE(late);
        // The bytes stay queued: the monitor comes back at once and waits for
        // the acknowledgement that only this thread could give.

        closeWithin(link, "with a notification outstanding");
        ASSERT_EQ(events.pendingNotifications(), 0u) << "posted during the close, round " << round;

        // Delivered after the close, it has to be recognised as belonging to no current opening,
        // without reading and without a box.
        link.readOut(*late);
        ASSERT_TRUE(events.received().empty()) << "round " << round;
        ASSERT_TRUE(events.boxes().empty()) << "round " << round;
        ASSERT_EQ(system.livePorts(), 0);
    }
}

TEST_F(SerialLinkTest, NotificationFromAnEarlierOpeningIsIgnored)
{
    openAt(9600);
    ASSERT_TRUE(pty.writeFar({0x01, 0x02, 0x03}));
    const auto late = events.takeNotification(5s);
    ASSERT_TRUE(late);
    link.close();
    openAt(9600);
    ASSERT_TRUE(pty.writeFar({0x04, 0x05}));

    // The new opening may already have 0x04 and 0x05 queued, but the old notification must not
    // read them. They come with the new opening's own notification.
    link.readOut(*late);
    EXPECT_TRUE(events.received().empty());

    ASSERT_TRUE(events.receiveAtLeast(link, 2));
    EXPECT_EQ(events.received(), (std::vector<std::uint8_t>{0x04, 0x05}));
}

double processCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Process time covers all threads, so a spinning monitor shows in it. Seconds and nanoseconds
    // are joined as milliseconds: 2 s and 500,000,000 ns give 2500.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST_F(SerialLinkTest, HangUpNeitherSpinsNorRaisesBoxesAndTheNextWriteBreaksTheLink)
{
    openAt(9600);
    pty.closeFar();
    const double cpuBefore = processCpuMilliseconds();
    const int waitsBefore = system.calls(PortOp::WaitForInput);

    // 300 ms of hang-up, with the window answering whatever comes.
    EXPECT_FALSE(events.pumpUntil(
        link, [&] { return !events.boxes().empty() || !events.postedOpenings().empty(); }, 300ms));

    // A monitor that retried at once would burn the whole interval and wait
    // hundreds of thousands of times.
    EXPECT_LT(processCpuMilliseconds() - cpuBefore, 100.0);
    EXPECT_LT(system.calls(PortOp::WaitForInput) - waitsBefore, 100);

    // The failed write gives an empty result, shows one box and drops the port.
    EXPECT_EQ(link.send(kReadRequest), SentFrame{});
    ASSERT_EQ(events.boxes().size(), 1u);
    EXPECT_EQ(events.boxes()[0].text, "发送数据出错");
    EXPECT_EQ(events.boxes()[0].kind, BoxKind::Information);
    expectBroken();

    // Broken: the next request fails again and releases nothing.
    EXPECT_EQ(link.send(kReadRequest), SentFrame{});
    EXPECT_EQ(events.boxTexts(), (std::vector<std::string>{"发送数据出错", "发送数据出错"}));
    expectBroken();

    closeWithin(link, "after a hang-up");
    EXPECT_EQ(events.boxes().size(), 2u);
    expectClosed();

    // The old pair has lost its far end, so the link is tried again on a new one.
    PtyPair fresh;
    link.open(fresh.portPath(), {9600});
    expectOpen();
    expectRoundTrip(fresh, {0x0D, 0x0E});
    // Closed by hand because fresh is destroyed at the end of this test, before the fixture's
    // link.
    link.close();
}

TEST_F(SerialLinkTest, NotificationQueuedBeforeAFailedWriteFindsThePortGone)
{
    openAt(9600);
    ASSERT_TRUE(pty.writeFar({0x01}));
    const auto late = events.takeNotification(5s);
    ASSERT_TRUE(late);
    system.fail(PortOp::Write);
    link.send(kReadRequest);
    expectBroken();

    // This notification belongs to the current opening, so it is not ignored as stale. It finds
    // the port already released by the failed write and shows the status query's box.
    link.readOut(*late);

    EXPECT_EQ(events.boxTexts(), (std::vector<std::string>{"发送数据出错", "ClearCommError !"}));
    EXPECT_TRUE(events.received().empty());
    closeWithin(link, "after a failed write");
    EXPECT_EQ(events.boxes().size(), 2u);
    expectClosed();
}

// A modal box runs a nested event loop, in which the operator may press the
// close and the open buttons before the box returns.
TEST_F(SerialLinkTest, CloseDuringTheWriteFailureBoxLeavesTheLinkClosed)
{
    openAt(9600);
    system.fail(PortOp::Write);
    // The hook runs inside send(), while the box is up, so send() comes back to a link that has
    // been closed in between and must not change it.
    events.setWindowBoxHook([&](const RecordedBox&) { link.close(); });

    link.send(kReadRequest);

    expectClosed();
    EXPECT_EQ(events.boxes().size(), 1u);
}

TEST_F(SerialLinkTest, ReopenDuringTheWriteFailureBoxKeepsTheNewOpening)
{
    openAt(9600);
    system.fail(PortOp::Write);
    events.setWindowBoxHook([&](const RecordedBox&) {
        // Healed before the reopening, so that the new port can write. When the box returns, the
        // rest of the failed send() must not take the new port for the one it was using.
        system.heal(PortOp::Write);
        link.close();
        openAt(9600);
    });

    link.send(kReadRequest);
    events.setWindowBoxHook(nullptr);

    expectOpen();
    EXPECT_TRUE(link.state().monitorRunning.load());
    expectRoundTrip(pty, {0x11});
    const SentFrame sent = link.send(kReadRequest);
    EXPECT_TRUE(sent.written);
    EXPECT_EQ(pty.readFar(kReadRequest.size()), kReadRequest);
}

// A frame goes out only once the line has been silent for 3.5 characters
// since the last byte read out, and says how many received bytes were still
// queued before it: they belong to no answer to it.
TEST_F(SerialLinkTest, FrameWaitsForTheGapAndCountsTheBytesQueuedBeforeIt)
{
    openAt(9600);
    // Taken before the bytes are read out, so the time measured cannot be shorter than the silence
    // since the last of them. A character here has 11 bits, with its start and two stop bits, so
    // 3.5 of them take about 4 ms at 9600 baud.
    const auto beforeReadOut = std::chrono::steady_clock::now();
    expectRoundTrip(pty, {0x01, 0x03});
    ASSERT_TRUE(pty.writeFar({0xAA, 0xBB, 0xCC}));
    // Taken but not read out, so the three bytes are still queued when send() counts them.
    ASSERT_TRUE(events.takeNotification(5s));
    const SentFrame sent = link.send(kReadRequest);
    EXPECT_TRUE(sent.written);
    EXPECT_EQ(sent.bytesBefore, 3u);
    EXPECT_GE(sent.writtenAt - beforeReadOut, frameGap(LineSettings{9600}));
    EXPECT_EQ(pty.readFar(kReadRequest.size()), kReadRequest);
}

// A late answer that came after the one read out, still queued when the next
// request is sent, was on the line too: the silence counts from when it was
// found, not from the answer read out before it.
TEST_F(SerialLinkTest, LateAnswerFoundQueuedStartsTheSilenceOver)
{
    // At 300 baud the gap is about 128 ms, long enough to tell the two starting points apart.
    // After three quarters of it, a silence counted from the answer would have some 32 ms left,
    // while counted from the late byte it is the full 128.
    const LineSettings slow{300};
    openAt(slow.baud);
    expectRoundTrip(pty, {0x01, 0x03});
    std::this_thread::sleep_for(frameGap(slow) * 3 / 4);
    const auto late = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.writeFar({0xAA}));
    ASSERT_TRUE(events.takeNotification(5s));
    const SentFrame sent = link.send(kReadRequest);
    EXPECT_TRUE(sent.written);
    EXPECT_EQ(sent.bytesBefore, 1u);
    EXPECT_GE(sent.writtenAt - late, frameGap(slow));
}

std::size_t entriesIn(const char* directory)
{
    DIR* dir = ::opendir(directory);
    if (dir == nullptr)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..". The descriptor opendir itself uses is counted in /proc/self/fd, but
        // in both counts alike, so it cancels out in the comparison.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

TEST(LinkLifetime, OpenCloseCyclesLeaveNoDescriptorAndNoThread)
{
    PtyPair pty;
    FaultyPortSystem system;
    RecordingLinkEvents events;
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    {
        // The inner scope destroys both links before the final counts are taken.
        SerialLink link(system, events);
        for (std::uint32_t round = 0; round < 200; ++round) {
            // Counted after a first round, once runtime helpers (a
            // sanitizer's background thread, say) have started.
            if (round == 1) {
                descriptors = entriesIn("/proc/self/fd");
                threads = entriesIn("/proc/self/task");
            }
            link.open(pty.portPath(), {9600});
            ASSERT_TRUE(link.portOpen());
            if (round % 2 == 1) {
                ASSERT_TRUE(pty.writeFar({static_cast<std::uint8_t>(round)}));
                // Every odd round adds one byte, so round 1 waits for 1 byte in all, round 3 for 2
                // and round 5 for 3.
                ASSERT_TRUE(events.receiveAtLeast(link, round / 2 + 1));
            }
            link.close();
        }
        // A link that goes away open stops its monitor all the same.
        SerialLink dropped(system, events);
        // Not closed on purpose: its destructor has to end the monitor and release the port, or
        // the counts below would be higher.
        dropped.open(pty.portPath(), {9600});
        ASSERT_TRUE(dropped.portOpen());
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
    EXPECT_EQ(system.livePorts(), 0);
    EXPECT_TRUE(events.boxes().empty());
}

} // namespace
