#include "base/TsFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace numora::base {
namespace {

// XML's escapes as the characters they stand for (UTF-8).
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const std::size_t end = s.find(';', i);
        if (end == std::string_view::npos) throw std::runtime_error("unterminated entity in .ts file");
        const std::string_view name = s.substr(i + 1, end - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const unsigned long code = std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
            // UTF-8
            if (code < 0x80) out += static_cast<char>(code);
            else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            throw std::runtime_error("unknown entity in .ts file: " + std::string(name));
        }
        i = end;
    }
    return out;
}

struct Element {
    std::string attributes;
    std::string text;  // unescaped
    bool found = false;
};

// The first <tag> element in `s`; an empty element (<tag .../>) has no text.
Element element(std::string_view s, std::string_view tag) {
    Element e;
    const std::string open = "<" + std::string(tag);
    std::size_t at = s.find(open);
    while (at != std::string_view::npos && at + open.size() < s.size() && s[at + open.size()] != '>' &&
           s[at + open.size()] != ' ' && s[at + open.size()] != '/')
        at = s.find(open, at + 1);
    if (at == std::string_view::npos) return e;
    const std::size_t close = s.find('>', at);
    if (close == std::string_view::npos) throw std::runtime_error("unterminated tag in .ts file");
    e.found = true;
    const bool empty = s[close - 1] == '/';
    e.attributes = std::string(s.substr(at + open.size(), close - at - open.size() - (empty ? 1 : 0)));
    if (empty) return e;
    const std::string end = "</" + std::string(tag) + ">";
    const std::size_t stop = s.find(end, close);
    if (stop == std::string_view::npos) throw std::runtime_error("unterminated element in .ts file: " + std::string(tag));
    e.text = unescape(s.substr(close + 1, stop - close - 1));
    return e;
}

std::string attribute(const std::string& attributes, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = attributes.find(key);
    if (at == std::string::npos) return {};
    const std::size_t end = attributes.find('"', at + key.size());
    return attributes.substr(at + key.size(), end - at - key.size());
}

}  // namespace

std::vector<TsMessage> ReadTsFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string all = buffer.str();
    if (all.find("<TS") == std::string::npos) throw std::runtime_error(path + " is not a Qt Linguist file");
    std::vector<TsMessage> messages;
    for (std::size_t c = all.find("<context>"); c != std::string::npos; c = all.find("<context>", c + 1)) {
        const std::size_t cEnd = all.find("</context>", c);
        if (cEnd == std::string::npos) throw std::runtime_error(path + ": unterminated context");
        const std::string_view context(all.data() + c, cEnd - c);
        const std::string name = element(context, "name").text;
        for (std::size_t m = context.find("<message"); m != std::string_view::npos;
             m = context.find("<message", m + 1)) {
            const std::size_t mEnd = context.find("</message>", m);
            if (mEnd == std::string_view::npos) throw std::runtime_error(path + ": unterminated message");
            const std::string_view message = context.substr(m, mEnd - m);
            const Element source = element(message, "source");
            const Element translation = element(message, "translation");
            if (!source.found) throw std::runtime_error(path + ": a message without its source");
            std::string translated = translation.text;
            // A sentence with plural forms (numerus="yes"): its forms, the last (the plural) for
            // the programs without Qt's plural rules.
            if (translated.find("<numerusform") != std::string::npos) {
                std::vector<std::string> forms;
                for (std::string_view rest = message; ;) {
                    const Element form = element(rest, "numerusform");
                    if (!form.found) break;
                    forms.push_back(form.text);
                    rest = rest.substr(rest.find("</numerusform>") + 1);
                }
                translated = forms.empty() ? std::string() : forms.back();
            }
            messages.push_back({name, source.text, translated, attribute(translation.attributes, "type")});
        }
        c = cEnd;
    }
    return messages;
}

}  // namespace numora::base
