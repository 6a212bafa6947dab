// Third-party archives used as test input live beside the checkout, not in
// it (../shared/peer-corpus unless the build names another folder). A
// developer's checkout without them skips the tests that read them; under CI
// (the environment variable CI set) a missing file fails the test instead, so
// a wrong path cannot turn those tests into silent skips.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ci.h"

namespace zt {

inline const char* PeerCorpusDir() { return VUSFX_PEER_CORPUS; }

inline bool PeerCorpusRequired() { return InCi(); }

}  // namespace zt

// Skips the calling test when `path` does not exist, or fails it under CI.
#define PEER_CORPUS_OR_SKIP(path)                                                           \
  do {                                                                                      \
    const std::string peer_corpus_path_ = (path);                                           \
    if (!std::filesystem::exists(peer_corpus_path_)) {                                      \
      if (zt::PeerCorpusRequired()) FAIL() << "peer corpus missing: " << peer_corpus_path_; \
      GTEST_SKIP() << "no peer corpus: " << peer_corpus_path_;                              \
    }                                                                                       \
  } while (0)
