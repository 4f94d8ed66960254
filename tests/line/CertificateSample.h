/*
 * Builds in memory one fixed, filled-in certificate that the certificate tests and the sample page
 * writer share. A local lambda stamps and appends each step, so the order of its calls is the
 * order of the steps and of their times. The tests pick steps by index (0, 3, 5 and 14), so a step
 * added or moved ahead of those must be followed there.
 */
#pragma once
// A certificate of a module that failed one step, for the tests and the
// rendered sample page.
#include "Certificate.h"
#include "Module.h"

#include <cstdio>
#include <string>

inline Line::CertificateData SampleCertificate() {
    Line::CertificateData d;
    d.program = "tq38ctl";
    d.version = "1.0";
    d.operatorName = "王工 <Wang> & \"QA\"";
    d.position = "柜 2, slot 3";
    d.port = "/dev/ttyUSB0";
    d.address = 5;
    d.rate = 19200;
    d.checked = true;
    d.wiring = "1:1,2:2,3:3,4:4";
    d.time = {1798959012345LL, 8 * 60};   // 2027-01-03T14:50:12+08:00
    const auto step = [&d](const char* channel, const char* action, const char* expected, const char* got, bool pass,
                           ByteArray request, ByteArray reply, int ms) {
        Line::CertStep s;
        s.channel = channel;
        s.action = action;
        s.expected = expected;
        s.got = got;
        s.pass = pass;
        // 30 ms a step from 14:50:10.500.
        const int at = 10500 + 30 * static_cast<int>(d.steps.size());
        // Step 14 is stamped 10500 + 30 * 14 = 10920, written as 14:50:10.920.
        char t[40];
        std::snprintf(t, sizeof t, "2027-01-03T14:50:%02d.%03d", at / 1000, at % 1000);
        s.time = t;
        s.ms = ms;
        s.request = std::move(request);
        s.reply = std::move(reply);
        d.steps.push_back(s);
    };
    step("module", "read station address", "an answer", "5", true, Module::ReadRequest(Module::kRegStationAddress, 1),
         {0x00, 0x03, 0x02, 0x00, 0x05, 0x85, 0x87}, 9);
    for (int r = 1; r <= 6; ++r) {
        const std::string ch = "relay " + std::to_string(r);
        for (bool on : {true, false}) {
            const ByteArray write = Module::WriteRequest(Module::RelayRegister(r), on ? 1 : 0);
            step(ch.c_str(), on ? "switch on" : "switch off", "echo", "echo", true, write, write, 8);
            // Relay 3 reads off after it was switched on. Input 3 follows the same flag, so steps
            // 14 and 15 both carry pass false.
            const bool stuck = r == 3 && on;
            step(ch.c_str(), "read back", on ? "on" : "off", stuck ? "off" : (on ? "on" : "off"), !stuck,
                 Module::ReadRequest(Module::RelayRegister(r), 1),
                 {0x00, 0x03, 0x02, 0x00, static_cast<std::uint8_t>(on && !stuck), 0, 0}, 7);
            if (r <= 4) {
                const std::string in = "input " + std::to_string(r);
                // The empty reply and -1 stand for no reply frame and no measured time, which the
                // JSON test reads back as an empty string and null.
                step(in.c_str(), on ? "read with relay on" : "read with relay off", on ? "on" : "off",
                     stuck ? "off" : (on ? "on" : "off"), !stuck, Module::ReadRequest(Module::InputRegister(r), 1), {},
                     -1);
            }
        }
    }
    // Set by hand; nothing here derives the verdict from the steps.
    d.pass = false;
    return d;
}
