// test_player.h — a player on a song built by hand, for tests that set the
// song's fields directly instead of loading a file: a zero-filled Song the
// test may write (through `song`), and a player made with player_create on
// it. The player reads its finetune table from the song when it is made,
// so a test that gives the song samples sets their own_index and the
// song's own_samples, then calls recreate(). Frees the player and the Song
// record only: patterns, instruments and samples the test allocated are
// the test's to free. Test-only; the player never includes it.
#pragma once
#include <cstring>

#include "base/alloc.h"
#include "replay/player.h"

class TestPlayer {
 public:
  TestPlayer() {
    song = static_cast<xmplayer::Song*>(xmplayer::alloc_zeroed(1, sizeof(xmplayer::Song)));
    player_ = song ? xmplayer::player_create(song) : nullptr;
  }
  ~TestPlayer() {
    xmplayer::player_destroy(player_);
    xmplayer::dealloc(song);
  }
  TestPlayer(const TestPlayer&) = delete;
  TestPlayer& operator=(const TestPlayer&) = delete;

  // A fresh player on the song as it now is (its finetune table read anew);
  // the earlier one is freed.
  XmModule* recreate() {
    xmplayer::player_destroy(player_);
    player_ = xmplayer::player_create(song);
    return player_;
  }

  bool ok() const { return player_ != nullptr; }
  XmModule* get() const { return player_; }
  XmModule* operator->() const { return player_; }

  xmplayer::Song* song = nullptr;  // owned; the test fills it

 private:
  XmModule* player_ = nullptr;
};
