// What a peer's requests may make a device send or believe: the bounds of
// resends (TnResendBounds.h), the heartbeat timeout a controller takes a
// device to hold, and the senders a device takes from its own address.
#include <gtest/gtest.h>

#include <string>

#include "TnGvcp.h"
#include "TnResendBounds.h"
#include "TnUdpSocket.h"

using namespace tn::gev;

TEST(ResendBounds, ARequestIsClippedToItsBlock)
{
    uint32_t lLast = 0xFFFFFF;
    EXPECT_TRUE(ClipResendRange(0, lLast, 55));
    EXPECT_EQ(lLast, 55u);
    lLast = 9;
    EXPECT_TRUE(ClipResendRange(3, lLast, 55));
    EXPECT_EQ(lLast, 9u);
    lLast = 0xFFFFFF;
    EXPECT_FALSE(ClipResendRange(56, lLast, 55)); // past the block's end
    lLast = 2;
    EXPECT_FALSE(ClipResendRange(9, lLast, 55)); // first after last
}

TEST(ResendBounds, ARequestNamesTheBlockOfItsWholeId)
{
    // Standard ids: the block whose 16 bits the request gives, and none for
    // an id of the extended form beyond them.
    EXPECT_TRUE(ResendNamesBlock(7, 7, false));
    EXPECT_TRUE(ResendNamesBlock(0xFFFF, 0xFFFF, false));
    for (uint64_t lWide : {(uint64_t(1) << 16) + 7, (uint64_t(1) << 32) + 7, (uint64_t(1) << 40) + 7})
    {
        EXPECT_FALSE(ResendNamesBlock(lWide, 7, false)) << lWide;
        EXPECT_FALSE(ResendNamesBlock(lWide, 7, true)) << lWide;
    }
    EXPECT_FALSE(ResendNamesBlock(8, 7, false));
    EXPECT_TRUE(ResendNamesBlock((uint64_t(1) << 40) + 7, (uint64_t(1) << 40) + 7, true));
    EXPECT_FALSE(ResendNamesBlock(7, (uint64_t(1) << 40) + 7, true));
}

TEST(ResendBounds, APacketGoesAgainOnlyForARequestAfterItsLastSending)
{
    // Batches 0 to 2 out: packets 0 to 3 went in batch 1, packet 4 not yet.
    TnPacketSendings lSendings;
    lSendings.Reset(5);
    for (uint32_t lId = 0; lId < 4; ++lId)
    {
        lSendings.Sent(lId, 1);
    }
    // Requests that came before batch 1 went out ask for nothing: what they
    // missed is on its way again; fifty copies of one request alike.
    EXPECT_FALSE(lSendings.Asked(2, 0));
    EXPECT_FALSE(lSendings.Asked(2, 1));
    EXPECT_TRUE(lSendings.Asked(2, 2));
    // The first copy served sends it again in batch 3: the other copies,
    // stamped before that went out, ask for nothing more; a request that
    // comes after it does.
    lSendings.Sent(2, 3);
    EXPECT_FALSE(lSendings.Asked(2, 2));
    EXPECT_FALSE(lSendings.Asked(2, 3));
    EXPECT_TRUE(lSendings.Asked(2, 4));
    // A packet not sent yet goes out anyway; ids past the block are none.
    EXPECT_FALSE(lSendings.Asked(4, 100));
    EXPECT_FALSE(lSendings.Asked(5, 100));
    lSendings.Sent(9, 1);
    EXPECT_EQ(lSendings.GetCount(), 5u);
}

TEST(ResendBounds, ResendsArePaidFromWhatTheStreamSentWithinWhatItKeeps)
{
    TnResendCredit lCredit;
    EXPECT_FALSE(lCredit.Spend(1));
    // Earned by first transmissions, never beyond the bytes kept.
    lCredit.Earn(1500, 1500);
    lCredit.Earn(1500, 3000);
    lCredit.Earn(1500, 3000);
    EXPECT_EQ(lCredit.Get(), 3000u);
    EXPECT_TRUE(lCredit.Spend(2000));
    EXPECT_FALSE(lCredit.Spend(1500)); // short: nothing paid
    EXPECT_EQ(lCredit.Get(), 1000u);
    // Blocks that leave the resend ring take their share with them.
    lCredit.Earn(1500, 4500);
    lCredit.Limit(1200);
    EXPECT_EQ(lCredit.Get(), 1200u);
    lCredit.Limit(0);
    EXPECT_FALSE(lCredit.Spend(1));
}

TEST(HeartbeatBounds, ADeviceIsBelievedNoLongerThanItWasGiven)
{
    // What the device reports, when it is no more than it was given.
    EXPECT_EQ(HeldHeartbeatTimeout(1000, 1000), 1000u);
    EXPECT_EQ(HeldHeartbeatTimeout(500, 1000), 500u);
    EXPECT_EQ(HeldHeartbeatTimeout(30000, 30000), 30000u);
    // More than it was given, or than the default when it was given none,
    // is not believed; nor is anything past the controller's own maximum.
    EXPECT_EQ(HeldHeartbeatTimeout(0xFFFFFFFFu, 1000), 1000u);
    EXPECT_EQ(HeldHeartbeatTimeout(0xFFFFFFFFu, 0), kDefaultHeartbeatTimeoutMs);
    EXPECT_EQ(HeldHeartbeatTimeout(10000, 0), kDefaultHeartbeatTimeoutMs);
    EXPECT_EQ(HeldHeartbeatTimeout(0xFFFFFFFFu, 0xFFFFFFFFu), kMaxHeartbeatTimeoutMs);
}

TEST(LocalSenders, APortIsHeldWhenTheSocketTableListsItOnTheAddressOrEvery)
{
    // 127.0.0.1:3956, 10.168.8.1:40000, any:41000.
    const std::string lTable =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "  123: 0100007F:0F74 0100007F:1F90 07 00000000:00000000 00:00000000 00000000     0        0 1\n"
        "  124: 0108A80A:9C40 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 2\n"
        "  125: 00000000:A028 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 3\n";
    const uint32_t lLoopback = 0x7F000001;
    const uint32_t lHost = 0x0AA80801;
    EXPECT_TRUE(ListsLocalSocket(lTable, lLoopback, 3956));
    EXPECT_FALSE(ListsLocalSocket(lTable, lHost, 3956)); // held on loopback only
    EXPECT_TRUE(ListsLocalSocket(lTable, lHost, 40000));
    EXPECT_FALSE(ListsLocalSocket(lTable, lLoopback, 40000));
    EXPECT_TRUE(ListsLocalSocket(lTable, lHost, 41000)); // every address
    EXPECT_TRUE(ListsLocalSocket(lTable, lLoopback, 41000));
    EXPECT_FALSE(ListsLocalSocket(lTable, lLoopback, 8080)); // a remote port is no local one
    EXPECT_FALSE(ListsLocalSocket(lTable, lHost, 7));
    // IPv6: every address, the host's address mapped, loopback (::1).
    const std::string lTable6 =
        "  sl  local_address                         remote_address                        st\n"
        "  7: 00000000000000000000000000000000:C350 00000000000000000000000000000000:0000 07\n"
        "  8: 0000000000000000FFFF00000108A80A:C351 00000000000000000000000000000000:0000 07\n"
        "  9: 00000000000000000000000001000000:C352 00000000000000000000000000000000:0000 07\n";
    EXPECT_TRUE(ListsLocalSocket(lTable6, lHost, 50000));
    EXPECT_TRUE(ListsLocalSocket(lTable6, lHost, 50001));
    EXPECT_FALSE(ListsLocalSocket(lTable6, lLoopback, 50001));
    EXPECT_FALSE(ListsLocalSocket(lTable6, lHost, 50002));
    EXPECT_FALSE(ListsLocalSocket("", lHost, 3956));
}
