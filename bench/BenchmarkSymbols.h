#pragma once

// The 30 symbols of a full watchlist, as the benchmarks subscribe them.
inline constexpr const char* BenchmarkSymbols[30] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "BRK.B",
                                                     "AVGO", "JPM",  "LLY",  "V",    "UNH",   "XOM",  "MA",   "JNJ",
                                                     "PG",   "HD",   "COST", "MRK",  "ABBV",  "CRM",  "AMD",  "PEP",
                                                     "KO",   "NFLX", "WMT",  "BAC",  "ADBE",  "SPY"};
