// The HTTP client. (placeholder; filled in with the HTTP work)
