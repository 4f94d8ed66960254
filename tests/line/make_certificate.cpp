// Writes the sample certificate (one failed step) into the directory named,
// for a look at its page: open the .html in a browser, or render it, e.g.
//   chromium --headless --no-sandbox --disable-gpu --window-size=794,1123 --screenshot=cert.png FILE.html
#include "Certificate.h"
#include "CertificateSample.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_certificate DIR\n");
        return 2;
    }
    const Line::WrittenCertificate w = Line::WriteCertificate(argv[1], SampleCertificate());
    if (!w.problem.empty()) {
        std::fprintf(stderr, "make_certificate: %s\n", w.problem.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", w.json.c_str(), w.html.c_str());
    return 0;
}
