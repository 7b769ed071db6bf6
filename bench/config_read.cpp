// Cost of reading a settings file that holds a number beyond a double's range (which Qt's JSON
// reader refuses, so the file is read again to name the member), beside its floor measured in the
// same run: Qt's reader on the same text with that number in range (BM_PlainParse, same case).
//
//   case 0: a real file at its largest: both texts at 32,767 characters of CJK, each written as
//           \uXXXX escapes (under 1 MiB)
//   case 1: a hostile file at the load's 4 MiB limit: one unknown member holding 1 million
//           small numbers with exponents
#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <stdexcept>
#include <variant>

#include "core/config_record.h"

using namespace lumora;

namespace {

// The case's text with `last` as the value of time1, the last member.
QByteArray settings_text(int which, const QByteArray& last) {
    ConfigRecord record = config_fallbacks(QStringLiteral("/opt/font.ttf"));
    QByteArray text;
    if (which == 0) {
        record.final_text = QString(32767, QChar(0x65f6));
        record.explanation = QString(32767, QChar(0x95f4));
        text = config_file_bytes(record);
        text.chop(2);  // "\n}"
    } else {
        QByteArrayList numbers;
        numbers.fill("1e1", 1'000'000);
        text = "{\"note\": [" + numbers.join(',') + "]";
    }
    return text + ",\n    \"time1\": " + last + "\n}";
}

void BM_ReadWithNumberOutOfRange(benchmark::State& state) {
    const QByteArray text = settings_text(static_cast<int>(state.range(0)), "1e999");
    const ConfigRecord fallbacks = config_fallbacks(QStringLiteral("/opt/font.ttf"));
    for (auto _ : state) {
        const auto read = read_config_record(text, fallbacks);
        const auto* fault = std::get_if<ConfigFault>(&read);
        if (fault == nullptr || fault->kind != ConfigFault::Kind::NumberOutOfRange) {
            throw std::runtime_error("the number out of range was not named");
        }
        benchmark::DoNotOptimize(fault);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_PlainParse(benchmark::State& state) {
    const QByteArray text = settings_text(static_cast<int>(state.range(0)), "1e9");
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (!document.isObject()) {
            throw std::runtime_error("the floor's text is not a JSON object");
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

}  // namespace

BENCHMARK(BM_PlainParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWithNumberOutOfRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
