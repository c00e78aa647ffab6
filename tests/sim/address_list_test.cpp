#include "sim/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ListCase {
    const char* name;
    const char* text;
    std::vector<std::uint8_t> addresses;
};

class AcceptedAddressLists : public testing::TestWithParam<ListCase> {};

TEST_P(AcceptedAddressLists, InTheOrderGiven)
{
    std::string error;
    const auto addresses = parseAddressList(GetParam().text, error);
    ASSERT_TRUE(addresses) << error;
    EXPECT_EQ(*addresses, GetParam().addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AcceptedAddressLists,
    testing::Values(ListCase{"one_address", "7", {7}}, ListCase{"list_kept_in_its_order", "7,1,2", {7, 1, 2}},
                    ListCase{"range", "1-4", {1, 2, 3, 4}}, ListCase{"range_of_one", "5-5", {5}},
                    ListCase{"lowest_and_highest", "1,247", {1, 247}}, ListCase{"hex_after_0x", "0x1f", {31}},
                    ListCase{"hex_after_upper_0x", "0X1F", {31}}, ListCase{"hex_after_dollar", "$F7", {247}},
                    ListCase{"hex_range", "0x10-$12", {16, 17, 18}},
                    ListCase{"ranges_and_single_addresses", "3-4,1,$A", {3, 4, 1, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectedListCase {
    const char* name;
    const char* text;
    const char* why; // in the message
};

class RejectedAddressLists : public testing::TestWithParam<RejectedListCase> {};

TEST_P(RejectedAddressLists, SayWhy)
{
    std::string error;
    EXPECT_FALSE(parseAddressList(GetParam().text, error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RejectedAddressLists,
    testing::Values(RejectedListCase{"nothing", "", "empty item"}, RejectedListCase{"empty_item", "1,,2", "empty item"},
                    RejectedListCase{"trailing_comma", "1,", "empty item"},
                    RejectedListCase{"broadcast_address_0", "0", "'0' is not a device address"},
                    RejectedListCase{"address_248", "248", "'248' is not a device address"},
                    RejectedListCase{"hex_beyond_247", "0xF8", "'0xF8' is not a device address"},
                    RejectedListCase{"range_reaching_248", "240-248", "'240-248' is not"},
                    RejectedListCase{"range_without_its_end", "3-", "'3-' is not"},
                    RejectedListCase{"negative", "-3", "'-3' is not"},
                    RejectedListCase{"plus_sign", "+3", "'+3' is not"}, RejectedListCase{"word", "two", "'two' is not"},
                    RejectedListCase{"prefix_without_digits", "0x", "'0x' is not"},
                    RejectedListCase{"dollar_alone", "$", "'$' is not"},
                    RejectedListCase{"blank_after_comma", "1, 2", "' 2' is not"},
                    RejectedListCase{"decimal_point", "1.5", "'1.5' is not"},
                    RejectedListCase{"range_going_down", "4-1", "goes down"},
                    RejectedListCase{"address_twice", "2,2", "address 2 is given twice"},
                    RejectedListCase{"ranges_overlapping", "1-3,3-5", "address 3 is given twice"},
                    RejectedListCase{"same_address_decimal_and_hex", "16,0x10", "address 16 is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
