/*
 * demo_report.cpp - renders the demo's HTML report (see demo_report.h).
 */
#include "demo_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace demo {

namespace {

std::string Fixed(double v, int decimals) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Num(double v) { return Fixed(v, 1); }

std::string Hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string Human(uint64_t bytes) {
    if (bytes >= (1u << 20)) return Fixed(static_cast<double>(bytes) / (1 << 20), 2) + " MiB";
    if (bytes >= 1024) return Fixed(static_cast<double>(bytes) / 1024, 1) + " KiB";
    return std::to_string(bytes) + " B";
}

/* A fill colour per partition or file name, the same in every drawing. */
std::string Colour(const std::string &name) {
    static const char *palette[] = {"#4e79a7", "#59a14f", "#9c755f", "#b07aa1",
                                    "#76b7b2", "#edc948", "#ff9da7", "#bab0ac"};
    static const std::map<std::string, int> fixed = {
        {"RedBoot", 0},        {"zImage", 1},        {"rd.gz", 2},        {"vendor", 3},
        {"RedBoot Config", 4}, {"FIS directory", 5}, {"checksum.vorl", 6}};
    auto it = fixed.find(name);
    if (it != fixed.end()) return palette[it->second];
    unsigned h = 0;
    for (unsigned char c : name) h = h * 31 + c;
    return palette[h % 8];
}

const char *PhaseColour(char letter) {
    switch (letter) {
        case 'A':
            return "#4e79a7";
        case 'P':
            return "#f28e2b";
        case 'C':
            return "#59a14f";
        default:
            return "#555555";
    }
}

struct Block {
    std::string name, tip;
    double from = 0, length = 0, filled = 0; /* filled: share of length holding data */
    bool changed = false;
};

/* One labelled row of blocks on a bar of `scale` units drawn `width` px wide. */
void DrawRow(std::string &svg, const std::string &label, const std::vector<Block> &blocks,
             double scale, double y) {
    const double x0 = 90, width = 800, h = 46;
    svg += "<text x=\"4\" y=\"" + Num(y + h / 2 + 5) + "\" class=\"rowlabel\">" + XmlText(label) +
           "</text>\n";
    svg += "<rect x=\"" + Num(x0) + "\" y=\"" + Num(y) + "\" width=\"" + Num(width) +
           "\" height=\"" + Num(h) + "\" class=\"chip\"/>\n";
    for (const auto &b : blocks) {
        double x = x0 + b.from / scale * width, w = std::max(1.0, b.length / scale * width);
        std::string c = Colour(b.name);
        svg += "<g><title>" + XmlText(b.tip) + "</title>";
        svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
               "\" height=\"" + Num(h) + "\" fill=\"" + c + "\" fill-opacity=\"0.35\" class=\"" +
               (b.changed ? "part changed" : "part") + "\"/>";
        if (b.filled > 0)
            svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y + h * 0.55) + "\" width=\"" +
                   Num(std::max(1.0, w * std::min(1.0, b.filled))) + "\" height=\"" +
                   Num(h * 0.45) + "\" fill=\"" + c + "\"/>";
        if (w >= 34) {
            std::string text = b.name;
            size_t room = static_cast<size_t>(w / 7);
            if (text.size() > room) text = text.substr(0, room > 1 ? room - 1 : 1) + "\u2026";
            svg += "<text x=\"" + Num(x + 4) + "\" y=\"" + Num(y + 17) + "\" class=\"partname\">" +
                   XmlText(text) + "</text>";
        }
        if (b.changed)
            svg += "<text x=\"" + Num(x + 4) + "\" y=\"" + Num(y + h + 13) +
                   "\" class=\"changedmark\">" + (w >= 60 ? "changed" : "*") + "</text>";
        svg += "</g>\n";
    }
}

/* Names and colours of the blocks, for those too narrow to carry a label. */
void DrawLegend(std::string &svg, const std::vector<Block> &blocks, double y) {
    double x = 90;
    for (const auto &b : blocks) {
        double w = 22 + 7 * static_cast<double>(b.name.size());
        if (x + w > 890) {
            x = 90;
            y += 16;
        }
        svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 9) +
               "\" width=\"12\" height=\"10\" fill=\"" + Colour(b.name) + "\"/><text x=\"" +
               Num(x + 16) + "\" y=\"" + Num(y) + "\" class=\"axis\">" + XmlText(b.name) +
               "</text>\n";
        x += w;
    }
}

bool SamePartition(const FlashPartition &a, const FlashPartition &b) {
    return a.crc == b.crc && a.offset == b.offset && a.size == b.size &&
           a.dataLength == b.dataLength;
}

std::string FlashDrawing(const Report &r) {
    double scale = static_cast<double>(r.chipSize);
    for (const auto &v : {r.flashBefore, r.flashAfter})
        for (const auto &p : v) scale = std::max(scale, static_cast<double>(p.offset + p.size));
    if (scale <= 0) return "<p>No flash partitions.</p>\n";
    auto blocks = [&](const std::vector<FlashPartition> &parts,
                      const std::vector<FlashPartition> *other) {
        std::vector<Block> out;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto &p = parts[i];
            Block b;
            b.name = p.name;
            b.from = static_cast<double>(p.offset);
            b.length = static_cast<double>(p.size);
            b.filled = p.size ? static_cast<double>(p.dataLength) / static_cast<double>(p.size) : 0;
            b.tip = p.name + ": offset " + Hex(p.offset) + ", size " + Hex(p.size) + " (" +
                    Human(p.size) + "), data " + Human(p.dataLength) + ", cksum " +
                    std::to_string(p.crc);
            if (other) b.changed = i >= other->size() || !SamePartition(p, (*other)[i]);
            out.push_back(b);
        }
        return out;
    };
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"map\" width=\"900\" height=\"200\" "
        "viewBox=\"0 0 900 200\" role=\"img\" aria-label=\"flash map before and after\">\n";
    DrawRow(svg, "before", blocks(r.flashBefore, nullptr), scale, 10);
    auto after = blocks(r.flashAfter, &r.flashBefore);
    DrawRow(svg, "after", after, scale, 90);
    svg +=
        "<text x=\"90\" y=\"166\" class=\"axis\">0</text><text x=\"890\" y=\"166\" class=\"axis\" "
        "text-anchor=\"end\">" +
        Hex(static_cast<uint64_t>(scale)) + " (" + Human(static_cast<uint64_t>(scale)) +
        ")</text>\n";
    DrawLegend(svg, after, 190);
    svg += "</svg>\n";
    /* The partitions too narrow for their name at this scale, spelled out. */
    std::string small;
    for (const auto &b : after) {
        if (b.length / scale * 800 >= 34) continue;
        small += std::string(small.empty() ? "" : "; ") + "<span style=\"color:" + Colour(b.name) +
                 "\">&#9632;</span> " + XmlText(b.name) + " " +
                 Human(static_cast<uint64_t>(b.length)) + " at " +
                 Hex(static_cast<uint64_t>(b.from)) + (b.changed ? ", changed (*)" : ", unchanged");
    }
    if (!small.empty())
        svg += "<p id=\"smallparts\">Too narrow to name in the map: " + small + ".</p>\n";
    return svg;
}

std::string BootDrawing(const Report &r) {
    auto total = [](const std::vector<BootFile> &v) {
        uint64_t t = 0;
        for (const auto &f : v) t += f.size;
        return t;
    };
    uint64_t bytes = std::max(total(r.bootBefore), total(r.bootAfter));
    if (bytes == 0) return "<p>The boot partition holds no files.</p>\n";
    /* Drawn to size, but no file narrower than 1/16 of the bar, so that the
     * checksum list and the small images stay visible. */
    const double minimum = static_cast<double>(bytes) / 16;
    auto shown = [&](uint64_t size) { return std::max(minimum, static_cast<double>(size)); };
    double scale = 0;
    for (const auto &v : {r.bootBefore, r.bootAfter}) {
        double t = 0;
        for (const auto &f : v) t += shown(f.size);
        scale = std::max(scale, t);
    }
    auto blocks = [&](const std::vector<BootFile> &files, const std::vector<BootFile> *other) {
        std::vector<Block> out;
        double at = 0;
        for (const auto &f : files) {
            Block b;
            b.name = f.name;
            b.from = at;
            b.length = shown(f.size);
            b.filled = 1;
            b.tip = f.name + ": " + Human(f.size) + ", cksum " + std::to_string(f.crc);
            if (other) {
                auto it = std::find_if(other->begin(), other->end(),
                                       [&](const BootFile &o) { return o.name == f.name; });
                b.changed = it == other->end() || it->crc != f.crc || it->size != f.size;
            }
            at += b.length;
            out.push_back(b);
        }
        return out;
    };
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"map\" width=\"900\" height=\"170\" "
        "viewBox=\"0 0 900 170\" role=\"img\" aria-label=\"boot partition before and after\">\n";
    DrawRow(svg, "before", blocks(r.bootBefore, nullptr), scale, 10);
    DrawRow(svg, "after", blocks(r.bootAfter, &r.bootBefore), scale, 90);
    svg +=
        "<text x=\"90\" y=\"166\" class=\"axis\">files in name order, drawn to size (small files "
        "widened); " +
        XmlText(Human(bytes)) + " in all</text>\n</svg>\n";
    return svg;
}

/* Progress over time: each record holds until the next one is written. */
std::string ProgressPlot(const Report &r) {
    if (r.progress.empty()) return "<p>No progress record was written.</p>\n";
    const double x0 = 60, y0 = 20, w = 800, h = 220;
    double end = std::max(r.runSeconds, r.progress.back().seconds);
    if (end <= 0) end = 0.1;
    /* A tick step of 1, 2 or 5 times a power of ten, about 8 ticks. */
    double raw = end / 8, mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = raw / mag < 2 ? 2 * mag : raw / mag < 5 ? 5 * mag : 10 * mag;
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    auto X = [&](double t) { return x0 + t / end * w; };
    auto Y = [&](int v) { return y0 + h - std::clamp(v, 0, 100) / 100.0 * h; };
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"900\" height=\"306\" "
        "viewBox=\"0 0 900 306\" role=\"img\" aria-label=\"progress over time\">\n";
    for (int v = 0; v <= 100; v += 25)
        svg += "<line x1=\"" + Num(x0) + "\" x2=\"" + Num(x0 + w) + "\" y1=\"" + Num(Y(v)) +
               "\" y2=\"" + Num(Y(v)) + "\" class=\"grid\"/><text x=\"" + Num(x0 - 6) + "\" y=\"" +
               Num(Y(v) + 4) + "\" class=\"axis\" text-anchor=\"end\">" + std::to_string(v) +
               "%</text>\n";
    for (double t = 0; t <= end + step / 1000; t += step)
        svg += "<line x1=\"" + Num(X(t)) + "\" x2=\"" + Num(X(t)) + "\" y1=\"" + Num(y0 + h) +
               "\" y2=\"" + Num(y0 + h + 5) + "\" class=\"tick\"/><text x=\"" + Num(X(t)) +
               "\" y=\"" + Num(y0 + h + 18) + "\" class=\"axis\" text-anchor=\"middle\">" +
               Fixed(t, decimals) + "</text>\n";
    svg += "<text x=\"" + Num(x0 + w / 2) + "\" y=\"" + Num(y0 + h + 34) +
           "\" class=\"axis\" text-anchor=\"middle\">seconds since the upgrade started</text>\n";
    for (size_t i = 0; i < r.progress.size(); ++i) {
        const auto &p = r.progress[i];
        double t1 = i + 1 < r.progress.size() ? r.progress[i + 1].seconds : end;
        std::string tip = std::string(1, p.letter) + ":" + std::to_string(p.value) + " (" +
                          PhaseName(p.letter) + ") at " + Fixed(p.seconds, 3) + " s";
        if (p.value < 0) {
            svg += "<g><title>" + XmlText(tip) + "</title><circle cx=\"" + Num(X(p.seconds)) +
                   "\" cy=\"" + Num(Y(0)) + "\" r=\"6\" class=\"failure\"/><text x=\"" +
                   Num(X(p.seconds) + 9) + "\" y=\"" + Num(Y(0) - 8) +
                   "\" class=\"failurelabel\">" + p.letter + ":" + std::to_string(p.value) +
                   " result " + std::to_string(-p.value) + "</text></g>\n";
            continue;
        }
        int v = (p.letter == 'R' || p.letter == 'S') && p.value == 0 ? 100 : p.value;
        svg += "<g><title>" + XmlText(tip) + "</title><line x1=\"" + Num(X(p.seconds)) +
               "\" x2=\"" + Num(X(t1)) + "\" y1=\"" + Num(Y(v)) + "\" y2=\"" + Num(Y(v)) +
               "\" stroke=\"" + PhaseColour(p.letter) + "\" class=\"level\"/><circle cx=\"" +
               Num(X(p.seconds)) + "\" cy=\"" + Num(Y(v)) + "\" r=\"2.5\" fill=\"" +
               PhaseColour(p.letter) + "\"/></g>\n";
        if (i + 1 < r.progress.size() && r.progress[i + 1].value >= 0) {
            const auto &n = r.progress[i + 1];
            int nv = (n.letter == 'R' || n.letter == 'S') && n.value == 0 ? 100 : n.value;
            svg += "<line x1=\"" + Num(X(t1)) + "\" x2=\"" + Num(X(t1)) + "\" y1=\"" + Num(Y(v)) +
                   "\" y2=\"" + Num(Y(nv)) + "\" stroke=\"" + PhaseColour(n.letter) +
                   "\" class=\"riser\"/>\n";
        }
    }
    double lx = x0;
    for (char letter : {'A', 'P', 'C', 'R'}) {
        svg += "<rect x=\"" + Num(lx) + "\" y=\"292\" width=\"12\" height=\"8\" fill=\"" +
               PhaseColour(letter) + "\"/><text x=\"" + Num(lx + 16) +
               "\" y=\"300\" class=\"axis\">" + letter + " " + PhaseName(letter) + "</text>\n";
        lx += 150;
    }
    svg += "</svg>\n";
    return svg;
}

std::string FlashTable(const Report &r) {
    std::string t =
        "<table><tr><th>partition</th><th>offset before</th><th>size before</th><th>data "
        "before</th><th>cksum before</th><th>offset after</th><th>size after</th><th>data "
        "after</th><th>cksum after</th><th></th></tr>\n";
    size_t n = std::max(r.flashBefore.size(), r.flashAfter.size());
    for (size_t i = 0; i < n; ++i) {
        const FlashPartition *b = i < r.flashBefore.size() ? &r.flashBefore[i] : nullptr;
        const FlashPartition *a = i < r.flashAfter.size() ? &r.flashAfter[i] : nullptr;
        bool same = a && b && SamePartition(*a, *b);
        auto cells = [](const FlashPartition *p) {
            if (!p) return std::string("<td>-</td><td>-</td><td>-</td><td>-</td>");
            return "<td>" + Hex(p->offset) + "</td><td>" + Hex(p->size) + "</td><td>" +
                   Human(p->dataLength) + "</td><td>" + std::to_string(p->crc) + "</td>";
        };
        t += std::string("<tr") + (same ? "" : " class=\"changedrow\"") + "><td>" +
             XmlText((b ? b : a)->name) + "</td>" + cells(b) + cells(a) + "<td>" +
             (same ? "unchanged" : "changed") + "</td></tr>\n";
    }
    return t + "</table>\n";
}

std::string BootTable(const Report &r) {
    std::vector<std::string> names;
    for (const auto &v : {r.bootBefore, r.bootAfter})
        for (const auto &f : v)
            if (std::find(names.begin(), names.end(), f.name) == names.end())
                names.push_back(f.name);
    std::sort(names.begin(), names.end());
    auto find = [](const std::vector<BootFile> &v, const std::string &name) -> const BootFile * {
        for (const auto &f : v)
            if (f.name == name) return &f;
        return nullptr;
    };
    std::string t =
        "<table><tr><th>file</th><th>size before</th><th>cksum before</th><th>size "
        "after</th><th>cksum after</th><th></th></tr>\n";
    for (const auto &name : names) {
        const BootFile *b = find(r.bootBefore, name), *a = find(r.bootAfter, name);
        bool same = a && b && a->crc == b->crc && a->size == b->size;
        auto cells = [](const BootFile *f) {
            if (!f) return std::string("<td>-</td><td>-</td>");
            return "<td>" + Human(f->size) + "</td><td>" + std::to_string(f->crc) + "</td>";
        };
        t += std::string("<tr") + (same ? "" : " class=\"changedrow\"") + "><td>" + XmlText(name) +
             "</td>" + cells(b) + cells(a) + "<td>" +
             (same ? "unchanged"
              : !b ? "new"
              : !a ? "removed"
                   : "changed") +
             "</td></tr>\n";
    }
    return t + "</table>\n";
}

const char kStyle[] = R"(
body { font-family: sans-serif; margin: 1.5em auto; max-width: 960px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; font-family: monospace; }
th { background: #f0f0f0; font-family: sans-serif; }
tr.changedrow td { background: #fff3e0; }
.ok { color: #1b7f1b; font-weight: bold; } .bad { color: #b00020; font-weight: bold; }
table.sidebyside td { vertical-align: top; font-family: sans-serif; }
pre { background: #f7f7f7; border: 1px solid #ddd; padding: 0.6em; font-size: 0.8em; overflow-x: auto; }
svg text { font-family: sans-serif; font-size: 11px; }
.chip { fill: #fafafa; stroke: #999; }
.part { stroke: #333; stroke-width: 0.8; } .part.changed { stroke: #b00020; stroke-width: 2.5; }
.partname { font-size: 11px; fill: #111; } .changedmark { fill: #b00020; font-size: 10px; }
.rowlabel { font-size: 12px; font-weight: bold; } .axis { fill: #444; font-size: 10px; }
.grid { stroke: #e4e4e4; } .tick { stroke: #444; }
.level { stroke-width: 3; } .riser { stroke-width: 1; stroke-dasharray: 2 2; }
.failure { fill: #b00020; } .failurelabel { fill: #b00020; font-weight: bold; }
)";

}  // namespace

const char *PhaseName(char letter) {
    switch (letter) {
        case 'A':
            return "analysis";
        case 'P':
            return "boot flash";
        case 'C':
            return "payload";
        case 'R':
            return "done, reboot";
        case 'S':
            return "done";
        default:
            return "?";
    }
}

std::string XmlText(const std::string &text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\n':
                case '\t':
                    out += static_cast<char>(c);
                    break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        out += kReplacement;
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        /* A well-formed UTF-8 sequence of 2 to 4 bytes (no overlong forms,
         * no surrogates, nothing above U+10FFFF) is kept as it is. */
        size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        bool good = len && i + len <= n;
        for (size_t k = 1; good && k < len; ++k) good = (s[i + k] & 0xC0) == 0x80;
        if (good && len == 3) {
            good = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
            /* U+FFFE and U+FFFF are not XML characters. */
            good = good && !(c == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE);
        }
        if (good && len == 4)
            good = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
        if (good) {
            out.append(text, i, len);
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

std::string RenderReport(const Report &r) {
    std::string h =
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        "<meta charset=\"UTF-8\"/>\n<title>Upgrade demo: " +
        XmlText(r.model) + " model, " + XmlText(r.patch) + "</title>\n<style>" + kStyle +
        "</style>\n</head>\n<body>\n";
    const std::string kind = r.rehearsal.empty() ? "Upgrade demo" : "Rehearsal";
    h += "<h1>" + kind + ": " + XmlText(r.system) + " to " + XmlText(r.patch) + " on a simulated " +
         XmlText(r.model) + " appliance</h1>\n";
    if (r.rehearsal.empty()) {
        h += "<p>Run " + XmlText(r.started) +
             ". The updater is the binary built from this tree; the appliance "
             "(flash chip, volumes, boot partition, its own tools) is simulated.</p>\n";
    } else {
        h += "<p>Run " + XmlText(r.started) + ". The patch directory " + XmlText(r.rehearsal) +
             " runs with its own updater, as the upgrade service runs it; the appliance "
             "(flash chip, volumes, boot partition, its own tools) is simulated.</p>\n";
    }
    h += "<p id=\"build\">The patch's updater: " + XmlText(r.build) +
         ". This report: " + XmlText(r.tool) + ".</p>\n";
    h += std::string("<p class=\"") + (r.verdictOk ? "ok" : "bad") + "\" id=\"verdict\">" +
         XmlText(r.verdict) + "</p>\n";

    h += "<h2>Steps</h2>\n<table><tr><th>step</th><th>command</th><th>result</th></tr>\n";
    for (const auto &s : r.steps)
        h += "<tr><td>" + XmlText(s.step) + "</td><td>" + XmlText(s.command) + "</td><td class=\"" +
             (s.ok ? "ok" : "bad") + "\">" + XmlText(s.status) + "</td></tr>\n";
    h += "</table>\n";

    if (!r.planCommand.empty()) {
        std::string happened;
        for (const auto &st : r.steps) happened += st.step + ": " + st.status + "\n";
        happened += "last progress record: " +
                    (r.finalRecord.empty() ? std::string("(none)") : r.finalRecord) + "\n";
        bool same = r.runResult >= 0 && r.planResult == r.runResult;
        h += "<h2 id=\"plan\">The plan before the run, and what happened</h2>\n";
        h += std::string("<p class=\"") + (same ? "ok" : "bad") + "\" id=\"planverdict\">" +
             XmlText("updater-plan expected result " + std::to_string(r.planResult) +
                     (r.runResult < 0 ? "; the full upgrade did not run."
                      : same
                          ? "; the full upgrade ended with it."
                          : "; the full upgrade ended with " + std::to_string(r.runResult) + ".")) +
             "</p>\n";
        h += "<table class=\"sidebyside\"><tr><th>" + XmlText(r.planCommand) +
             "</th><th>the run</th></tr>\n<tr><td><pre>" + XmlText(r.plan) +
             "</pre></td><td><pre>" + XmlText(happened) + "</pre></td></tr></table>\n";
    }

    if (r.emmc) {
        h += "<h2 id=\"boot\">eMMC boot partition " + XmlText(r.bootDevice) +
             ", before and after</h2>\n";
        h +=
            "<p>The boot images of this model live in the boot partition; changed files have a red "
            "outline.</p>\n";
        h += BootDrawing(r) + BootTable(r);
    }
    h += std::string("<h2 id=\"flash\">") +
         (r.emmc ? "The board's NOR chip, also written by the updater"
                 : "Boot flash map, before and after") +
         "</h2>\n";
    h += "<p>Each partition is drawn at its offset and to its size on the chip; the darker lower "
         "band is the "
         "data its FIS entry records. Changed partitions have a red outline. Flash operations "
         "during the "
         "upgrade: ";
    if (r.flashOps.empty()) h += "none";
    for (size_t i = 0; i < r.flashOps.size(); ++i) h += (i ? ", " : "") + XmlText(r.flashOps[i]);
    h += ".</p>\n" + FlashDrawing(r) + FlashTable(r);

    h += "<h2 id=\"progress\">Progress of the upgrade over time</h2>\n";
    h += "<p id=\"progressnote\">Each record of /tmp/update.progress as written, held until the "
         "next one (" +
         std::to_string(r.progress.size()) + " records in " + Fixed(r.runSeconds, 2) + " s).</p>\n";
    h += ProgressPlot(r);

    h += "<h2>System log of the upgrade run</h2>\n<pre id=\"syslog\">";
    for (const auto &l : r.syslog) h += XmlText(l.priority) + "\t" + XmlText(l.text) + "\n";
    h += "</pre>\n";
    /* The three files the upgrade service reads, side by side. */
    h += "<h2 id=\"files\">What the upgrade service reads</h2>\n<table><tr>"
         "<th>/tmp/update.progress (last record)</th><th>/var/log/vorlupdate.log</th>"
         "<th>/tmp/update.message</th></tr>\n<tr><td><pre>" +
         XmlText(r.finalRecord.empty() ? "(not written)" : r.finalRecord) + "</pre></td><td><pre>" +
         XmlText(r.upgradeLog.empty() ? "(empty)" : r.upgradeLog) +
         "</pre></td><td><pre id=\"message\">" +
         XmlText(r.message.empty() ? "(not written)" : r.message) + "</pre></td></tr></table>\n";
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace demo
