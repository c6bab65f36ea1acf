// The school's service that the pages talk to: the build's default. The shell answers this module
// from the computer's settings file (/etc/slatewise/backend.conf) when there is one.
export const SUPABASE_URL = "@SUPABASE_URL@";
export const SUPABASE_KEY = "@SUPABASE_KEY@";
