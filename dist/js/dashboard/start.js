// The dashboard's start-up: the account, then the profile, the class list, the cards' state and
// the school's configuration, read side by side; without the service, the last load's copy.
import { readAllUntilAnswered, readRow, readRows, readUntilAnswered, retryPause, isTransientAuthError } from '../reads.js';
import { CardStore } from '../card-store.js';
import { NOTE_KEY } from '../handover-note.js';
import { CARDS, storedKeys } from '../cards/list.js';
import { emit } from '../cards/card-events.js';
import { initTicker } from '../ticker.js';
import { createServiceClient } from '../client.js';
import { OFFLINE_TEXT } from '../status-texts.js';
import { forgetSignedInData, unsavedQuestion } from '../sign-out.js';
import { readCache, stopCaching, updateCache } from './cache.js';
import { Classroom } from './classroom.js';
import { placeCards, showCards, showFirstStartOffline, startFrame, startupDone } from './frame.js';

/** settings: { url, key, adminEmail }, the build's, from the page. */
export function startDashboard(settings) {
  placeCards();
  // What needs no service works even when the client library could not be loaded.
  startFrame();
  initTicker();
  const client = createServiceClient(settings.url, settings.key);
  new Dashboard(client, settings).start();
}

class Dashboard {
  constructor(client, { adminEmail }) {
    this.client = client;
    this.adminEmail = adminEmail;
    this.userId = null;
    this.store = null;
    this.started = [];
    this.classroom = new Classroom(client, this.queries);
    document.getElementById('sign-out').addEventListener('click', () => this.signOut());
  }

  // The reads every start-up makes, as queries.
  get queries() {
    const from = (table) => this.client.from(table);
    return {
      profile: (userId) => from('profiles').select('*').eq('id', userId),
      roster: (classId) => from('rosters').select('student_names').eq('class_id', classId),
      cardState: () => from('card_state').select('key, value, revision'),
      announcement: () => from('announcements').select('message').eq('id', 1),
      audio: () => from('custom_audio').select('*').eq('id', 1),
      note: () => from('teacher_notes').select('note_text, revision').eq('id', 1),
    };
  }

  async start() {
    const sent = this.sendStartupReads();
    const { data, error } = await this.confirmedUser();
    const user = data && data.user;
    if (!user) {
      const storedUser = this.storedSessionUser();
      if (error && isTransientAuthError(error) && storedUser) {
        this.startOffline(storedUser);
        return;
      }
      this.leaveSession();
      return;
    }
    await this.startSignedIn(user, sent && sent.userId === user.id ? sent : null);
  }

  // A session the service no longer confirms would send the sign-in page straight back here.
  leaveSession() {
    localStorage.removeItem(this.client.auth.storageKey);
    window.location.href = 'index.html';
  }

  // The account of the stored session, without asking the service.
  storedSessionUser() {
    try {
      const session = JSON.parse(localStorage.getItem(this.client.auth.storageKey));
      return session && session.user && session.user.id ? session.user : null;
    } catch {
      return null;
    }
  }

  // The account check, with the session's token in hand: without it the library holds its session
  // lock over the whole round trip, and the start-up's reads would wait behind it.
  async confirmedUser() {
    const { data, error } = await this.client.auth.getSession();
    const token = data && data.session && data.session.access_token;
    if (token) return this.client.auth.getUser(token);
    // A refresh that could not reach the service is not tried a second time.
    return error ? { data: { user: null }, error } : this.client.auth.getUser();
  }

  // The configuration's three reads go out together; loadConfig still applies their answers
  // one after another, in this order.
  sendConfigReads() {
    return {
      announcement: readRow(this.queries.announcement()),
      audio: readRow(this.queries.audio()),
      note: readRow(this.queries.note()),
    };
  }

  // Sent with the stored session beside getUser rather than a round trip after it; their answers are
  // used only once the service has confirmed that same account.
  sendStartupReads() {
    const user = this.storedSessionUser();
    if (!user) return null;
    const classId = this.classroom.classId();
    return {
      userId: user.id,
      profile: readRow(this.queries.profile(user.id)),
      roster: { classId, read: readRow(this.queries.roster(classId)) },
      cardState: readRows(this.queries.cardState()),
      config: this.sendConfigReads(),
    };
  }

  greet(user) {
    if (user.email === this.adminEmail) document.getElementById('sidebar').style.display = 'flex';
    const firstName = (user.user_metadata && user.user_metadata.first_name) || '';
    document.getElementById('user-greeting').textContent = `Welcome, ${firstName}`;
  }

  // The one store of the account's state, and every card of the list started on it.
  startCards(userId) {
    if (this.store) return;
    this.userId = userId;
    const store = new CardStore({
      client: this.client,
      userId,
      keys: storedKeys(),
      onChange: (key) => {
        if (store.loaded) updateCache((cache) => { cache.cardState = store.snapshot(); });
        emit('card-state', key);
      },
      onStatus: (key) => emit('card-state', key),
    });
    this.store = store;
    this.classroom.store = store;
    const context = { ...this.classroom.context(), store, userId, client: this.client };
    this.started = CARDS.map((card) => card.start(context)).filter(Boolean);
  }

  // sent: the start-up's reads already under way for this account, if any.
  async startSignedIn(user, sent = null) {
    this.greet(user);
    this.startCards(user.id);
    updateCache((cache) => {
      if (cache.userId !== user.id) {
        for (const key of Object.keys(cache)) delete cache[key];
      }
      cache.userId = user.id;
    });

    const profileRead = readUntilAnswered(
      () => this.queries.profile(user.id),
      (profile) => {
        // The notice of a first start without network goes when the cards it stood for come.
        document.getElementById('first-start-offline')?.remove();
        showCards(profile);
        updateCache((cache) => { cache.profile = profile; });
      },
      () => {
        const cached = readCache().profile;
        if (cached) showCards(cached);
        else showFirstStartOffline();
      },
      undefined,
      sent?.profile);
    // The roster, the cards' state and the configuration do not depend on the profile: each is read
    // beside it, and each falls back on the last load by itself when it fails.
    await Promise.allSettled([profileRead, this.classroom.fetchRoster(sent?.roster), this.loadCardState(sent?.cardState),
      this.loadConfig(sent?.config)]);
    startupDone();
  }

  // One read for every card's state; without it, the last load's state is shown and changes wait.
  loadCardState(sent) {
    return readAllUntilAnswered(
      this.queries.cardState,
      (rows) => {
        this.store.load(rows);
        updateCache((cache) => { cache.cardState = this.store.snapshot(); });
      },
      () => {
        this.store.readFailed();
        this.store.useCached(readCache().cardState);
        emit('card-state', null);
      },
      undefined,
      sent);
  }

  // sent: the three reads' first tries, when they went out with the start-up's.
  async loadConfig(sent = this.sendConfigReads()) {
    const ticker = document.getElementById('broadcast-ticker');
    await readUntilAnswered(
      this.queries.announcement,
      (announcement) => { ticker.textContent = announcement ? (announcement.message ?? '') : 'Online'; },
      () => { ticker.textContent = OFFLINE_TEXT; },
      undefined,
      sent.announcement);

    await readUntilAnswered(
      this.queries.audio,
      (audio) => {
        applyAudio(audio);
        updateCache((cache) => { cache.audio = audio; });
      },
      () => applyAudio(readCache().audio || null),
      undefined,
      sent.audio);

    await readUntilAnswered(
      this.queries.note,
      (row) => this.store.loadKey(NOTE_KEY, row ? { value: row.note_text ?? '', revision: row.revision } : null),
      () => this.store.readFailed(NOTE_KEY),
      undefined,
      sent.note);
  }

  // Without network: the last successful load's cards, names and sounds, and the user check retried.
  startOffline(storedUser) {
    document.getElementById('broadcast-ticker').textContent = OFFLINE_TEXT;
    this.greet(storedUser);
    this.startCards(storedUser.id);
    const cache = readCache();
    if (cache.userId === storedUser.id) {
      showCards(cache.profile || null);
      this.classroom.showCachedNames(cache.rosters);
      applyAudio(cache.audio || null);
      this.store.useCached(cache.cardState);
    } else {
      showFirstStartOffline();
    }
    startupDone();
    this.store.readFailed(NOTE_KEY);

    (async () => {
      for (let attempt = 0; ; attempt++) {
        await retryPause(attempt);
        const { data, error } = await this.client.auth.getUser();
        if (data && data.user) {
          await this.startSignedIn(data.user);
          return;
        }
        if (error && !isTransientAuthError(error)) {
          this.leaveSession();
          return;
        }
      }
    })();
  }

  // Nothing about pupils or the teacher stays on this machine; text and card changes not yet stored
  // stay only when the teacher says so, for this account's next sign-in to store.
  async signOut() {
    const kinds = Object.keys(storedKeys()).filter((kind) => kind !== NOTE_KEY);
    const question = unsavedQuestion({
      note: Boolean(this.store && this.store.unsaved(NOTE_KEY)),
      cards: Boolean(this.store && this.store.anyUnsaved(kinds)),
    });
    if (question && !confirm(question)) return;
    // Signing out: the microphone is let go before anything else.
    for (const card of this.started) card.stop?.();
    stopCaching();
    if (this.store) this.store.stop();
    forgetSignedInData();
    const { error } = await this.client.auth.signOut();
    // Leave this machine signed out even when the service could not be told.
    if (error) localStorage.removeItem(this.client.auth.storageKey);
    // A read that answered meanwhile wrote nothing (leaving), but clear again in case a card did.
    forgetSignedInData();
    // The shell also drops what its engine cached of the service's answers.
    await window.__slatewise?.invoke('plugin:webview|clear_cache').catch(() => {});
    window.location.href = 'index.html';
  }
}

function applyAudio(audio) {
  if (!audio) return;
  // An empty address would point the element at this page itself: leave it without source.
  if (audio.buzzer_url) document.getElementById('buzzer-sound').src = audio.buzzer_url;
  if (audio.message_url) document.getElementById('message-sound').src = audio.message_url;
}
