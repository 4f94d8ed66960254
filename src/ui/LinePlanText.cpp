/*
 * Builds the sentence for a plan problem in two layers: PlanFaultTr turns the fault and its values
 * into text through Tq38::tr, and PlanProblemText puts the file path and, where there is one, the
 * line number in front. Nothing is kept between calls.
 */
#include "LinePlanText.h"

#include "Module.h"
#include "UiText.h"

#include <QDir>

// The numbered places (%1, %2) let a translation put the values in another order.
QString PlanFaultTr(const Line::PlanProblem& p) {
    using Line::PlanFault;
    const QString v = QString::fromStdString(p.value);
    // Fills the two rate faults that list alternatives, RateNoPort and RateUnknown.
    const QString rates = QString::fromStdString(Line::PlanRatesText());
    switch (p.fault) {
    case PlanFault::Unreadable: return Tq38::tr("不能读取");
    case PlanFault::TooLarge: return Tq38::tr("大于 1 MiB: 不是计划");
    case PlanFault::NotAFile: return Tq38::tr("不是普通文件");
    case PlanFault::Utf16: return Tq38::tr("计划是 UTF-16 文本: 请另存为 CSV UTF-8");
    case PlanFault::ZeroByte: return Tq38::tr("计划含有零字节: 不是 CSV 文本");
    case PlanFault::NotUtf8: return Tq38::tr("该行不是 UTF-8 文本: 请将计划另存为 CSV UTF-8");
    case PlanFault::OpenQuote: return Tq38::tr("引号内的字段没有结束 (引号内不能换行)");
    case PlanFault::TextAfterQuote: return Tq38::tr("右引号后还有文字");
    case PlanFault::Semicolons: return Tq38::tr("列以 ';' 分隔: 请将计划另存为以逗号分隔的 CSV");
    case PlanFault::UnknownColumn:
        return Tq38::tr("表头有未知的列 \"%1\" (列为: position,address,baud, 可选 check)").arg(v);
    case PlanFault::ColumnTwice: return Tq38::tr("表头中列 %1 出现两次").arg(v);
    case PlanFault::MissingColumn:
        return Tq38::tr("表头缺少列 %1 (表头行: position,address,baud, 可选 check)").arg(v);
    // A row of 3 fields under a header of 4 has count 3 and want 4.
    case PlanFault::ColumnCount: return Tq38::tr("有 %1 列, 而表头有 %2 列").arg(p.count).arg(p.want);
    case PlanFault::Empty: return Tq38::tr("计划是空的: 需要表头行 position,address,baud");
    case PlanFault::NoRows: return Tq38::tr("计划在表头之后没有行");
    case PlanFault::EmptyPosition: return Tq38::tr("位置为空");
    case PlanFault::DuplicatePosition: return Tq38::tr("位置 \"%1\" 已在第 %2 行").arg(v).arg(p.otherLine);
    case PlanFault::EmptyAddress: return Tq38::tr("地址为空");
    case PlanFault::AddressNotNumber: return Tq38::tr("地址 \"%1\" 不是数字").arg(v);
    // The upper bound follows the constant; the lower bound 1 is part of the text, and so of its
    // translations.
    case PlanFault::AddressOutOfRange: return Tq38::tr("地址 %1 不在 1..%2 之内").arg(v).arg(Module::kMaxStation);
    case PlanFault::DuplicateAddress:
        return Tq38::tr("地址 %1 已给了第 %2 行的 \"%3\"")
            .arg(v)
            .arg(p.otherLine)
            .arg(QString::fromStdString(p.otherPosition));
    case PlanFault::EmptyRate: return Tq38::tr("波特率为空");
    case PlanFault::RateNotNumber: return Tq38::tr("波特率 \"%1\" 不是数字").arg(v);
    case PlanFault::RateNoPort:
        return Tq38::tr("模块虽有 %1 波特, 但没有串口能以此运行 (请用 %2 之一)").arg(v, rates);
    case PlanFault::RateUnknown: return Tq38::tr("模块没有 %1 波特 (它有 %2)").arg(v, rates);
    case PlanFault::BadCheck: return Tq38::tr("check 为 \"%1\", 不是 yes 或 no").arg(v);
    }
    // Reached only by a fault without a case above. With no default label, a compiler that checks
    // enum switches can point out a newly added fault.
    return QString();
}

QString PlanProblemText(const QString& path, const Line::PlanProblem& p) {
    const QString file = QDir::toNativeSeparators(path);
    return p.line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(p.line).arg(PlanFaultTr(p))
                      : QStringLiteral("%1: %2").arg(file, PlanFaultTr(p));
}
