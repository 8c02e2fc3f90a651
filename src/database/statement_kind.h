#pragma once

#include <cstdint>
#include <string_view>

namespace database {

/// What a statement does, as far as its first keyword tells: the label of the statement metrics, so
/// its values are few and fixed whatever the SQL says.
enum class StatementKind : uint8_t { kSelect, kInsert, kUpdate, kDelete, kOther };

inline constexpr size_t kStatementKinds = 5;

/// The kind named by the first keyword of `sql`, after spaces, comments and opening parentheses,
/// without regard to case. WITH counts as select: a statement can open with it only as a query.
StatementKind statementKind(std::string_view sql);

/// "select", "insert", "update", "delete" or "other".
std::string_view kindName(StatementKind kind);

}  // namespace database
