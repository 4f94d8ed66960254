#pragma once
// A production line plan's problems in the window's language: the fault and
// its values (Line::PlanProblem) made into a text of its own, the line
// before it ("plan.csv:4: 地址 0 不在 1..247 之内").
#include "LinePlan.h"

#include <QString>

// The text of a problem, without the file and line.
QString PlanFaultTr(const Line::PlanProblem& p);
// "plan.csv:4: ..." for a line, "plan.csv: ..." for the file as a whole.
QString PlanProblemText(const QString& path, const Line::PlanProblem& p);
