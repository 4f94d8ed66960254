#pragma once
// What Windows' device identifiers tell about a serial port: the bus, and for
// a USB adapter its vendor and product id and its serial number. Pure
// functions on the text of the ids, so that every form is tested on any
// system. Plain C++, no Qt.
//
//  - The hardware id names the bus and the model: "USB\VID_1A86&PID_7523&REV_0264",
//    FTDI's own driver "FTDIBUS\COMPORT&VID_0403&PID_6001", a built-in port
//    "ACPI\PNP0501", a Bluetooth serial port "BTHENUM\{00001101-...}_LOCALMFG&0002".
//  - The device instance id carries the USB serial number:
//    "USB\VID_10C4&PID_EA60\0001"; FTDI's "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
//    (the serial number and the chip's channel letter). A device without a
//    serial number gets an instance made up by Windows, with '&' in it
//    ("USB\VID_1A86&PID_7523\5&2A2F7B0E&0&3"): no serial number then.
#include <string>

struct DeviceIds {
    std::string bus;         // "USB", "FTDIBUS", "ACPI", "BTHENUM", ... (upper case); "" when none
    std::string vendorId;    // "1a86": four hex digits in lower case, as Linux names them; "" when not USB
    std::string productId;   // "7523"
    std::string serial;      // the USB serial number, "" when the device has none
    bool usb() const { return !vendorId.empty() && !productId.empty(); }
};

DeviceIds ParseDeviceIds(const std::string& hardwareId, const std::string& instanceId);
