// SPDX-License-Identifier: MIT
// boardreg list's scan, on a small tree laid out as /dev and /sys are.
#include "board_list.hpp"
#include "device_list.hpp"
#include "process.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds small device and sysfs trees in a scratch directory, runs the scan on them and compares
// what it reports. usb_device lays out a device with its interface and returns the interface's
// path, which tty then uses as the target of a class entry's device link, so the device is made
// first. listed collects the entries through a callback that gets the vector as its context
// pointer, and on each scan holds the returned count to the number of callbacks. The tests share
// no state, as each has a scratch directory of its own.
std::vector<link_device> listed(const std::string& dev, const std::string& sys) {
    std::vector<link_device> entries;
    const std::size_t count = boardlink::device_list(
        dev.c_str(), sys.c_str(),
        [](const link_device* entry, void* into) {
            static_cast<std::vector<link_device>*>(into)->push_back(*entry);
        },
        &entries);
    EXPECT_EQ(count, entries.size());
    return entries;
}

// A USB device directory with its attributes, and an interface below it.
std::string usb_device(const std::string& sys, const std::string& name, const std::string& ids,
                       const std::string& serial) {
    // The attributes go into the device directory and the interface directory below stays empty,
    // so the scan, which starts from the interface, has to climb to find them.
    const std::string device = sys + "/devices/pci0000:00/usb1/" + name;
    fs::create_directories(device + "/" + name + ":1.0");
    // The ids have a fixed width: "1234:5678" gives "1234" from offset 0 and "5678" from offset 5.
    // The newline ends each attribute as in sysfs, and the expected values lack it, so the scan
    // must strip it.
    write_file(device + "/idVendor", ids.substr(0, 4) + "\n");
    write_file(device + "/idProduct", ids.substr(5, 4) + "\n");
    write_file(device + "/manufacturer", "Maker\n");
    write_file(device + "/product", "Concentrator " + name + "\n");
    // An empty serial leaves the file out altogether rather than writing an empty one, which is
    // how a device without a serial number looks.
    if (!serial.empty()) {
        write_file(device + "/serial", serial + "\n");
    }
    return device + "/" + name + ":1.0";
}

void tty(const std::string& sys, const std::string& name, const std::string& device_link) {
    fs::create_directories(sys + "/class/tty/" + name);
    // The target comes first and the link second. The class directory must exist by now, since
    // creating a symlink does not create its parents.
    fs::create_symlink(device_link, sys + "/class/tty/" + name + "/device");
}

TEST(BoardList, FindsTheUsbSerialDevicesWithoutOpeningThem) {
    scratch_dir dir;
    const std::string dev = dir.file("dev");
    const std::string sys = dir.file("sys");
    fs::create_directories(dev + "/serial/by-id");
    tty(sys, "ttyACM0", usb_device(sys, "1-1", "1234:5678", "0001"));
    tty(sys, "ttyACM10", usb_device(sys, "1-3", "1234:5678", "0010"));
    tty(sys, "ttyACM2", usb_device(sys, "1-2", "1234:5678", ""));
    // A USB-serial adapter: its port device sits one level below the interface.
    const std::string adapter = usb_device(sys, "1-4", "0403:6001", "A1");
    // Here the device link ends one directory deeper than for the ttyACM entries, so the
    // attributes are two levels up instead of one.
    fs::create_directories(adapter + "/ttyUSB0");
    tty(sys, "ttyUSB0", adapter + "/ttyUSB0");
    // Not USB at all, and not a serial name of ours.
    fs::create_directories(sys + "/devices/platform/serial8250");
    // This name is of a listed kind but its device is not below a USB one, so the name alone must
    // not be enough. The console entry further down has no device link at all.
    tty(sys, "ttyACM9", sys + "/devices/platform/serial8250");
    tty(sys, "ttyS0", sys + "/devices/platform/serial8250");
    fs::create_directories(sys + "/class/tty/console");
    // The device nodes are fifos: opening one would hang the scan.
    for (const char* node : {"ttyACM0", "ttyACM2", "ttyACM10", "ttyUSB0"}) {
        ASSERT_EQ(mkfifo((dev + "/" + node).c_str(), 0600), 0);
    }
    // Relative targets resolve from the link's own directory: two levels up from serial/by-id is
    // the dev directory. The second link dangles, as no ttyUSB9 exists, and must neither stop the
    // scan nor be given to another entry.
    fs::create_symlink("../../ttyACM0", dev + "/serial/by-id/usb-Maker_Concentrator_0001-if00");
    fs::create_symlink("../../ttyUSB9", dev + "/serial/by-id/usb-gone-if00");

    const std::vector<link_device> entries = listed(dev, sys);
    const std::size_t found = entries.size();
    struct expected_entry {
        std::string path, ids, by_id, serial, product;
    };
    // The order is by number within a name, not by characters: ttyACM2 comes before ttyACM10,
    // although the tree was made with 10 before 2 and a plain string sort would put 10 first.
    const std::vector<expected_entry> expected = {
        {dev + "/ttyACM0", "1234:5678", dev + "/serial/by-id/usb-Maker_Concentrator_0001-if00",
         "0001", "Concentrator 1-1"},
        {dev + "/ttyACM2", "1234:5678", "", "", "Concentrator 1-2"},
        {dev + "/ttyACM10", "1234:5678", "", "0010", "Concentrator 1-3"},
        {dev + "/ttyUSB0", "0403:6001", "", "A1", "Concentrator 1-4"},
    };
    // This has to stop the test on a mismatch, because the loop below indexes both vectors with
    // the same count.
    ASSERT_EQ(found, expected.size());
    for (std::size_t i = 0; i < found; ++i) {
        const link_device& e = entries[i];
        EXPECT_EQ(e.path, expected[i].path);
        EXPECT_EQ(std::string(e.vendor_id) + ":" + e.product_id, expected[i].ids);
        EXPECT_EQ(e.by_id, expected[i].by_id);
        EXPECT_EQ(e.serial, expected[i].serial);
        EXPECT_EQ(e.manufacturer, std::string("Maker"));
        EXPECT_EQ(e.product, expected[i].product);
    }
    // The rows as boardreg list prints them.
    char* printed = nullptr;
    std::size_t printed_size = 0;
    FILE* rows = open_memstream(&printed, &printed_size);
    ASSERT_NE(rows, nullptr);
    for (const link_device& e : entries) {
        board_print_row(&e, rows);
    }
    // The memory stream sets the pointer and the size for good only when it is flushed or closed,
    // so the close must come before the text is compared.
    fclose(rows);
    // Fields are separated by tabs, and an empty one is printed as "-", so that a row keeps its
    // six columns.
    EXPECT_EQ(
        std::string(printed, printed_size),
        dev + "/ttyACM0\t1234:5678\t" + dev +
            "/serial/by-id/usb-Maker_Concentrator_0001-if00\t0001\tMaker\tConcentrator 1-1\n" +
            dev + "/ttyACM2\t1234:5678\t-\t-\tMaker\tConcentrator 1-2\n" + dev +
            "/ttyACM10\t1234:5678\t-\t0010\tMaker\tConcentrator 1-3\n" + dev +
            "/ttyUSB0\t0403:6001\t-\tA1\tMaker\tConcentrator 1-4\n");
    // The buffer of open_memstream outlives the stream and belongs to the caller.
    free(printed);
}

TEST(BoardList, EveryDeviceIsListedInNameOrderHoweverMany) {
    scratch_dir dir;
    const std::string dev = dir.file("dev");
    const std::string sys = dir.file("sys");
    fs::create_directories(dev);
    constexpr std::size_t DEVICES = 150; // more than any table the scan once had
    // Counts down from 149 to 0; the test comes before the decrement, so the unsigned index ends
    // the loop at 0 instead of wrapping. Creating the names backwards keeps creation order from
    // passing for sorted order.
    for (std::size_t i = DEVICES; i-- > 0;) {
        const std::string name = "ttyACM" + std::to_string(i);
        tty(sys, name, usb_device(sys, "1-" + std::to_string(i), "1234:5678", ""));
        ASSERT_EQ(mkfifo((dev + "/" + name).c_str(), 0600), 0);
    }
    // This one gets no node under dev and is still expected in the list, so an entry does not
    // depend on its node being there.
    tty(sys, "ttyACM07", usb_device(sys, "2-7", "1234:5678", "")); // as 7, yet another device
    const std::vector<link_device> entries = listed(dev, sys);
    ASSERT_EQ(entries.size(), DEVICES + 1);
    EXPECT_EQ(entries[0].path, dev + "/ttyACM0");
    // Equal numbers must not merge two devices: 07 and 7 both count as 7, and the tie puts 07
    // first. The names from ttyACM7 on move up by one place, which leaves ttyACM149 at index 150.
    EXPECT_EQ(entries[7].path, dev + "/ttyACM07");
    EXPECT_EQ(entries[8].path, dev + "/ttyACM7");
    EXPECT_EQ(entries[DEVICES].path, dev + "/ttyACM" + std::to_string(DEVICES - 1));
}

TEST(BoardList, FindsNothingWhereThereIsNothing) {
    scratch_dir dir;
    // At first neither directory exists, which must give an empty list rather than an error. The
    // second scan finds a class entry, but one without a device link, and dev is still absent.
    EXPECT_TRUE(listed(dir.file("dev"), dir.file("sys")).empty());
    fs::create_directories(dir.file("sys/class/tty/ttyS0"));
    EXPECT_TRUE(listed(dir.file("dev"), dir.file("sys")).empty());
}

} // namespace
