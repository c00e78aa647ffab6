#include "app/port_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A made-up /sys/class/tty: each tty a folder, with a "device" entry when
// hardware stands behind it and a "type" file for 8250-style UARTs.
class FakeTtyClass : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/thermo-tty-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    void addTty(const std::string& name, bool device, const char* uartType = nullptr)
    {
        fs::create_directories(root / name);
        if (device)
            fs::create_directories(root / name / "device");
        if (uartType)
            std::ofstream(root / name / "type") << uartType << "\n";
    }

    std::vector<std::string> list()
    {
        std::vector<std::string> names;
        SysfsPortCatalogue(root.string()).listPorts([&](const std::string& name) { names.push_back(name); });
        return names;
    }

    fs::path root;
};

TEST_F(FakeTtyClass, ListsRealPortsInNaturalOrderAndSkipsConsolesAndEmptyUartSlots)
{
    addTty("tty0", false);
    addTty("tty1", false);
    addTty("ttyS0", true, "4");
    addTty("ttyS1", true, "0");
    addTty("ttyS10", true, "4");
    addTty("ttyS2", true, "4");
    addTty("ttyUSB0", true);
    addTty("ttyACM0", true);
    EXPECT_EQ(list(), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                                                "/dev/ttyUSB0"}));
}

TEST_F(FakeTtyClass, AnUnreadableListingIsAnError)
{
    fs::remove_all(root);
    EXPECT_THROW(list(), std::runtime_error);
    fs::create_directories(root);
}

}  // namespace
