#pragma once

#include "capture/pgevent.h"

#include <QString>
#include <QStringList>

// PostgreSQL capture events as text for comparisons and failure messages: one line per event with
// every field but the clock readings (elapsed and finish times, start and duration).
namespace PgEvents {

[[nodiscard]] QString describe(const PgEvent& event);
[[nodiscard]] QStringList describe(const QList<PgEvent>& events);

// The events of one connection, in order.
[[nodiscard]] QList<PgEvent> of(const QList<PgEvent>& events, quint64 connection);
// Their kinds by name: "session", "query", "unavailable", "transport-error", "disconnected".
[[nodiscard]] QString kindName(const PgEvent& event);
[[nodiscard]] QStringList kinds(const QList<PgEvent>& events);
// The connections that reported, in the order of their first event.
[[nodiscard]] QList<quint64> connections(const QList<PgEvent>& events);

} // namespace PgEvents
