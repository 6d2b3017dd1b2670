#pragma once
// The framework's login table: logged-in users with a sweeper of stale
// entries. The program's own sessions live in Redis; this table stays empty.
namespace framework::middleware::auth {

// Makes the table and starts its sweeper on the first call.
void Init();
void SetTokenLen(int n);

}  // namespace framework::middleware::auth
