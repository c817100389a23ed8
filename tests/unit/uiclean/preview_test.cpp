// The picture preview: recognising a (masked) picture, the size it is shown
// at, the size its header states, and the preview window itself: GDI+ in a
// native window on Windows (also under Wine, headless), a page of its own in
// a second web view on Linux.
#include "uiclean/imagepreview.h"

#include "fendrel/utils.h"
#include "host/webview.h"
#include "realwebview.h"
#include "testutil.h"
#include "uithread.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;
using imagepreview::PictureType;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs each int into one byte by truncation, so values outside 0..255 keep only their low eight
// bits; character literals such as 'G' go in as their code.
Bytes B(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// XORs every byte with the mask; applying the same mask again gives back the input, which is how
// the tests build masked pictures that Recognize must see through.
Bytes Masked(Bytes bytes, std::uint8_t mask) {
    for (auto& b : bytes)
        b ^= mask;
    return bytes;
}

// CRC-32 as PNG chunks need it, bit by bit with the reflected polynomial; 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is XORed in without a branch,
// and the start at all ones and the final inversion belong to the standard.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Four bytes, most significant first, the byte order of every PNG length, size and checksum; each
// char cast keeps only the low eight bits of its shift.
std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One PNG chunk: the data length, the four-letter type, the data, then a CRC over type and data
// only, so the length field is not covered by it.
std::string Chunk(const std::string& type, const std::string& data) {
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// A real, decodable black-and-white PNG of any size: 1-bit grey rows in
// stored (uncompressed) deflate blocks.
Bytes Png(int width, int height) {
    std::string raw;
    // Each row is a filter byte of zero followed by one bit per pixel rounded up to whole bytes: a
    // width of 1000 gives 1 + 125 = 126 bytes.
    const std::size_t row = 1 + (static_cast<std::size_t>(width) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        // Rows alternate 0x55 and 0xAA so neighbouring rows differ; bits past the width in the
        // last byte of a row are only padding.
        raw += std::string(row - 1, static_cast<char>(y % 2 ? 0xAA : 0x55));
    }
    // A zlib stream whose deflate data is made only of stored blocks, so no compressor is needed.
    std::string deflate = "\x78\x01";
    // Stored blocks hold at most 65535 bytes, so the rows are cut into such pieces; the at == 0
    // test still emits one empty final block when raw is empty (height zero), since a deflate
    // stream must end with a final block.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        // The header byte carries only the final-block flag; the block-type bits stay zero, which
        // marks a stored block.
        deflate += static_cast<char>(last ? 1 : 0);
        // LEN little-endian, then NLEN, its one's complement, which a decoder checks against LEN;
        // for n = 126 the four bytes are 7E 00 81 FF.
        deflate += static_cast<char>(n & 0xFF);
        deflate += static_cast<char>(n >> 8);
        deflate += static_cast<char>(~n & 0xFF);
        deflate += static_cast<char>((~n >> 8) & 0xFF);
        deflate += raw.substr(at, n);
        if (last)
            break;
    }
    // Adler-32 over the uncompressed rows, appended most significant half first after the blocks,
    // as zlib requires; 65521 is the modulus that checksum is defined with.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    deflate += Be32((b << 16) | a);
    // IHDR holds width and height big-endian, then bit depth 1, colour type 0 (grey) and zero for
    // compression, filter and interlace.
    const std::string header = Be32(static_cast<std::uint32_t>(width)) + Be32(static_cast<std::uint32_t>(height)) +
                               std::string("\x01\x00\x00\x00\x00", 5);
    const std::string png =
        "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header) + Chunk("IDAT", deflate) + Chunk("IEND", "");
    return Bytes(png.begin(), png.end());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    // The bytes go through unchanged as chars, so masked data with high bytes is written as it is.
    testutil::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// Recognize must find the type from the leading bytes alone and report the XOR mask that turns
// them into the plain signature, zero for an unmasked picture.
TEST(PreviewPicture, RecognisesMaskedAndUnmaskedPictures) {
    const Bytes jpeg = B({0xFF, 0xD8, 0xFF, 0xE0});
    const Bytes gif = B({'G', 'I', 'F', '8', '9', 'a'});
    const Bytes png = B({0x89, 'P', 'N', 'G'});
    const struct {
        const char* name;
        Bytes bytes;
        PictureType type;
        std::uint8_t mask;
    } cases[] = {
        {"jpeg", jpeg, PictureType::Jpeg, 0},
        {"gif", gif, PictureType::Gif, 0},
        {"png", png, PictureType::Png, 0},
        {"masked jpeg", Masked(jpeg, 0x5A), PictureType::Jpeg, 0x5A},
        {"masked gif", Masked(gif, 0xFF), PictureType::Gif, 0xFF},
        {"masked png", Masked(png, 0x01), PictureType::Png, 0x01},
        // Only the pair's XOR counts: any first byte with the right partner.
        {"shifted jpeg pair", B({0x00, 0x27}), PictureType::Jpeg, 0xFF},
        {"text", B({'h', 'e', 'l', 'l', 'o'}), PictureType::None, 0},
        {"bmp", B({'B', 'M', 0, 0}), PictureType::None, 0},
        {"one byte", B({0xFF}), PictureType::None, 0},
        {"empty", {}, PictureType::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the shifted pair 0x00 0x27, mask 0xFF turns 0x00 into 0xFF and 0x27 into 0xD8, the
        // start of a plain JPEG, so Jpeg with mask 0xFF is expected; input shorter than two bytes
        // yields None with mask 0.
        const imagepreview::Recognition found = imagepreview::Recognize(c.bytes);
        EXPECT_EQ(found.type, c.type);
        EXPECT_EQ(found.mask, c.mask);
    }
}

// DisplaySize fits the longer side into 500 and scales the other with truncation: 700x300 gives
// 300*500/700 = 214.28, so 214; 501x10 gives 9.98, so 9; 1x100000 gives 0.005, so a width of 0.
// Pictures within 500 on both sides keep their size.
TEST(PreviewPicture, ScalesDownToFiveHundredKeepingTheAspect) {
    const struct {
        int width, height, shownWidth, shownHeight;
    } cases[] = {
        {1000, 400, 500, 200}, {400, 1000, 200, 500}, {500, 500, 500, 500}, {300, 200, 300, 200},
        {501, 10, 500, 9},     {700, 300, 500, 214},  {3000, 3000, 500, 500}, {1, 100000, 0, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const imagepreview::Size shown = imagepreview::DisplaySize(c.width, c.height);
        EXPECT_EQ(shown.width, c.shownWidth);
        EXPECT_EQ(shown.height, c.shownHeight);
    }
}

// PictureSize reads the dimensions from each format's header and returns false when it cannot;
// size is only checked when it returns true.
TEST(PreviewPicture, ReadsTheSizeFromTheHeader) {
    // APP0, a DHT (C4, no frame) and then the baseline frame of 640 x 480.
    const Bytes jpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC4, 0x00, 0x03, 0x00, 0xFF,
                          0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00});
    // The GIF's width and height are little-endian 16-bit values right after the six signature
    // bytes: 2C 01 is 300 and 78 00 is 120.
    const Bytes gif = B({'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x78, 0x00});
    const struct {
        const char* name;
        Bytes bytes;
        PictureType type;
        bool ok;
        int width, height;
    } cases[] = {
        {"png", Png(1000, 400), PictureType::Png, true, 1000, 400},
        {"gif", gif, PictureType::Gif, true, 300, 120},
        {"jpeg", jpeg, PictureType::Jpeg, true, 640, 480},
        {"jpeg cut before its frame", Bytes(jpeg.begin(), jpeg.begin() + 14), PictureType::Jpeg, false, 0, 0},
        {"jpeg with data before a frame", B({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC0}), PictureType::Jpeg,
         false, 0, 0},
        {"png without IHDR", B({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'D', 'A', 'T', 0, 0, 1, 0,
                                0, 0, 1, 0}),
         PictureType::Png, false, 0, 0},
        {"gif of zero width", B({'G', 'I', 'F', '8', '9', 'a', 0, 0, 5, 0}), PictureType::Gif, false, 0, 0},
    };
    // For the JPEG the reader must step over APP0 and the DHT by their two-byte big-endian lengths
    // to reach the C0 frame, where 01 E0 is the height 480 and 02 80 the width 640; cut at 14
    // bytes the data ends before that frame, and a scan segment (DA) before any frame also gives
    // false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imagepreview::Size size;
        EXPECT_EQ(imagepreview::PictureSize(c.bytes, c.type, size), c.ok);
        if (c.ok) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

// A lone byte, an empty file, plain text and a missing path all return false, and afterwards no
// preview window exists.
TEST(PreviewPicture, FilesThatAreNoPicturesShowNothing) {
    testutil::TempDir dir;
    testutil::WriteBytes(dir.path() / "one.jpg", "\xFF");
    testutil::WriteBytes(dir.path() / "empty.png", "");
    testutil::WriteBytes(dir.path() / "notes.txt", "just some text\n");
    for (const char* name : {"one.jpg", "empty.png", "notes.txt", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(imagepreview::PreviewFile(nullptr, (dir.path() / name).string()));
    }
    EXPECT_EQ(imagepreview::PreviewHandle(), nullptr);
}

#if defined(_WIN32)

namespace {

// Every message passed to the error reporter during the window test, in order; cleared when that
// test starts.
std::vector<std::wstring> g_reported;
// Matches the ErrorReporter signature so SetErrorReporter can route reports into g_reported.
void Record(HWND, const std::wstring& text) {
    g_reported.push_back(text);
}

struct ClientSize {
    bool visible;
    int width, height;
};

// Visibility and client-area size, which the test compares with the sizes DisplaySize gives for
// each picture.
ClientSize Client(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return {IsWindowVisible(window) != 0, rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// Each step runs on the UI thread inside ui.Run; values captured there are checked after Run
// returns.
TEST(PreviewWindow, ShowsScaledReusesTheWindowAndOnlyHidesOnClose) {
    testutil::TempDir dir;
    WriteFile(dir.path() / "wide.png", Png(1000, 400));
    WriteFile(dir.path() / "masked.dat", Masked(Png(300, 120), 0x5A));
    testutil::WriteBytes(dir.path() / "broken.png", "\x89PNG\r\n\x1a\n but nothing after");
    g_reported.clear();
    // The reporter in place before the test is kept so it can be put back at the end; otherwise
    // later reports would still land in g_reported.
    const imagepreview::ErrorReporter previous = imagepreview::SetErrorReporter(Record);
    testutil::UiThread ui;

    HWND first = nullptr;
    ClientSize size{};
    ui.Run([&] {
        // An ASSERT inside the lambda only leaves the lambda, so the ASSERT_NE on first below is
        // what stops the test if no window came up.
        ASSERT_TRUE(imagepreview::PreviewFile(nullptr, (dir.path() / "wide.png").string()));
        first = static_cast<HWND>(imagepreview::PreviewHandle());
        size = Client(first);
    });
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(size.visible);
    // 1000x400 scaled to fit 500 wide: 400*500/1000 = 200.
    EXPECT_EQ(size.width, 500);
    EXPECT_EQ(size.height, 200);
    wchar_t className[64] = {};
    GetClassNameW(first, className, 64);
    EXPECT_STREQ(className, L"ImagePreviewWindowClass");

    // The close box hides; the next picture shows the same window at its size.
    ui.Run([&] {
        // SendMessageW on the window's own thread handles the message before returning, so the
        // visibility read right after already reflects it.
        SendMessageW(first, WM_CLOSE, 0, 0);
        size = Client(first);
    });
    EXPECT_FALSE(size.visible);
    EXPECT_TRUE(IsWindow(first));
    ui.Run([&] {
        // The .dat name and the 0x5A mask show the picture is found by its content; 300x120 fits
        // within 500 and is shown at full size.
        EXPECT_TRUE(imagepreview::PreviewFile(nullptr, (dir.path() / "masked.dat").string()));
        size = Client(first);
    });
    EXPECT_EQ(imagepreview::PreviewHandle(), first);
    EXPECT_TRUE(size.visible);
    EXPECT_EQ(size.width, 300);
    EXPECT_EQ(size.height, 120);

    // A picture GDI+ cannot read is reported and leaves the preview as it was.
    ui.Run([&] {
        EXPECT_FALSE(imagepreview::PreviewFile(nullptr, (dir.path() / "broken.png").string()));
        size = Client(first);
    });
    // Exactly one report with this text, and the window keeps the previous picture's width of 300.
    EXPECT_EQ(g_reported, std::vector<std::wstring>{L"图片加载失败"});
    EXPECT_EQ(size.width, 300);

    // Unlike the close box, CloseImagePreview destroys the window and clears the handle.
    ui.Run([] { imagepreview::CloseImagePreview(); });
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(imagepreview::PreviewHandle(), nullptr);
    imagepreview::SetErrorReporter(previous);
}

#else

namespace {

// Status line and headers without the blank line, and everything after that line.
struct HttpAnswer {
    std::string head;
    std::string body;
};

// One GET on the loopback port, as a browser tab of the page would send it.
HttpAnswer Get(int port, const std::string& target, const std::string& cookie = "") {
    // On a failed socket or connect an empty answer is returned, so the checks that follow fail on
    // empty text.
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0)
            close(fd);
        return answer;
    }
    // Connection: close makes the server end the connection after its answer, which is what ends
    // the read loop below; the Cookie header is sent only when a cookie is given.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                                "\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
        all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // Without a blank line the whole text becomes the head, since substr to npos takes everything,
    // and the body stays empty.
    const std::size_t split = all.find("\r\n\r\n");
    answer.head = all.substr(0, split);
    answer.body = split == std::string::npos ? "" : all.substr(split + 4);
    return answer;
}

// Text between the first before and the next after; empty when before is absent, and the rest of
// the text when after is absent, since substr clamps npos - from to the end.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
    const std::size_t start = text.find(before);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + before.size();
    return text.substr(from, text.find(after, from) - from);
}

}  // namespace

// The preview page through the real web-view library; without a display it
// opens no browser and only prints its address, so the test plays the browser.
TEST(PreviewWindow, ShowsThePictureOnAPageOfItsOwnAndReusesTheView) {
    testutil::EnvOverride noBrowser{"CLEAN_NO_BROWSER", "1"};
    // The web-view function table is swapped for the real library and saved here to be put back at
    // the end.
    const WebViewApi saved = g_wke;
    ASSERT_NE(testutil::RealWebView().wkeCreateWebWindow, nullptr) << "the web-view library beside the test program";
    g_wke = testutil::RealWebView();

    testutil::TempDir dir;
    const Bytes wide = Png(1000, 400);
    WriteFile(dir.path() / "wide.png", wide);
    WriteFile(dir.path() / "masked.dat", Masked(Png(300, 120), 0x5A));
    testutil::UiThread ui;

    void* first = nullptr;
    std::string launch;
    ui.Run([&] {
        EXPECT_TRUE(imagepreview::PreviewFile(nullptr, (dir.path() / "wide.png").string()));
        first = imagepreview::PreviewHandle();
        if (first != nullptr)
            launch = g_wke.wkeGetLaunchAddress(static_cast<wkeWebView>(first));
    });
    ASSERT_NE(first, nullptr);
    const int port = std::atoi(Between(launch, "127.0.0.1:", "/").c_str());
    const HttpAnswer opened = Get(port, launch.substr(launch.find('/', 7)));
    // The session cookie is taken up to its first attribute; every later request must carry it.
    const std::string cookie = Between(opened.head, "Set-Cookie: ", ";");
    // The launch answer's script names the page to go on to.
    const std::string page = Between(opened.body, "\"target\":\"", "\"");
    ASSERT_FALSE(cookie.empty()) << opened.head;
    // 500x200 is what DisplaySize gives for the 1000x400 picture.
    const HttpAnswer shown = Get(port, page, cookie);
    EXPECT_NE(shown.body.find("width=\"500\" height=\"200\""), std::string::npos) << shown.body;
    const HttpAnswer picture = Get(port, Between(shown.body, "<img alt=\"\" src=\"", "\""), cookie);
    EXPECT_NE(picture.head.find("image/png"), std::string::npos) << picture.head;
    // The served bytes must match the file exactly, not a re-encoded picture.
    EXPECT_TRUE(picture.body == std::string(wide.begin(), wide.end())) << "the picture as the file holds it";

    // The next picture, unmasked, in the same view.
    ui.Run([&] { EXPECT_TRUE(imagepreview::PreviewFile(nullptr, (dir.path() / "masked.dat").string())); });
    EXPECT_EQ(imagepreview::PreviewHandle(), first);
    // The second picture's page is fetched at the same path with the query ?2 in place of the
    // first one's.
    const HttpAnswer second = Get(port, page.substr(0, page.find('?')) + "?2", cookie);
    EXPECT_NE(second.body.find("width=\"300\" height=\"120\""), std::string::npos) << second.body;
    const Bytes small = Png(300, 120);
    // The bytes served equal an unmasked Png(300, 120), so the 0x5A mask was undone before
    // serving.
    EXPECT_TRUE(Get(port, Between(second.body, "<img alt=\"\" src=\"", "\""), cookie).body ==
                std::string(small.begin(), small.end()))
        << "the unmasked picture";

    ui.Run([] { imagepreview::CloseImagePreview(); });
    EXPECT_EQ(imagepreview::PreviewHandle(), nullptr);
    // The function table saved at the start is put back for the tests that follow.
    g_wke = saved;
}

#endif
