// Build tool: turns the icon's PNGs (rendered from packaging/numora.svg) into the pixels the
// window program carries, so that its start-up neither paints nor decodes an image.
//   icon_to_pixels OUTPUT.cpp SIZE=FILE.png ...
// writes numora::window::kAppIconImages (window/AppIcon.h): each size's pixels, premultiplied ARGB, as
// QImage holds them (Format_ARGB32_Premultiplied, 32-bit words in the machine's order).

#include <QImage>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp SIZE=FILE.png ...\n", argv[0]);
        return 2;
    }
    std::string out = "// Made at build time by icon_to_pixels from the icon's PNGs: do not edit.\n"
                      "#include \"window/AppIcon.h\"\n\nnamespace numora::window {\nnamespace {\n";
    std::string table = "}  // namespace\n\nconst AppIconImage kAppIconImages[kAppIconSizes] = {\n";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "%s: SIZE=FILE.png expected, not %s\n", argv[0], arg.c_str());
            return 2;
        }
        const int size = std::stoi(arg.substr(0, equals));
        const QImage image =
            QImage(QString::fromStdString(arg.substr(equals + 1))).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.width() != size || image.height() != size) {
            std::fprintf(stderr, "%s: %s is not %dx%d\n", argv[0], arg.c_str(), size, size);
            return 1;
        }
        const std::string name = "kPixels" + std::to_string(size);
        out += "const std::uint32_t " + name + "[] = {";
        for (int y = 0; y < size; ++y) {
            const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < size; ++x) {
                char word[32];
                std::snprintf(word, sizeof word, "%s0x%08X,", x % 8 == 0 ? "\n    " : " ", line[x]);
                out += word;
            }
        }
        out += "\n};\n";
        table += "    {" + std::to_string(size) + ", " + name + "},\n";
    }
    out += table + "};\n\n}  // namespace numora::window\n";
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
