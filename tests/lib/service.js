// The environment's own sign-in and account service, as the command meets it on
// https://<environment host>: it opens sign-in sessions, receives the browser's OAuth redirect,
// answers polls and checks bearer tokens. Every request is recorded, and every secret it sees
// (proofs, codes, tokens) is remembered for the secret scan.
import { identifier, s256, unixNow, readBody, send, envelopeData, Script } from './http-util.js';

const finalWords = new Set(['denied', 'expired', 'invalid', 'conflict', 'consumed']);

export class PlatformService {
  // validateToken(token, host) -> account id (text) or undefined; may be async.
  // With approveAfterPolls = N the user approves by themselves: a session's poll after N polls
  // that answered "pending" gets approve(session) -> code, and so does every later poll, so that
  // a run killed between the poll and storing its token finishes on the next. Without it a
  // session waits for the browser's callback, and its code is handed out once.
  constructor({ validateToken, approveAfterPolls, approve, lifetime = 600, secrets = new Set(), requests = [] } = {}) {
    this.validateToken = validateToken;
    this.approveAfterPolls = approveAfterPolls;
    this.approve = approve;
    this.lifetime = lifetime;
    this.secrets = secrets;
    this.script = new Script();
    this.requests = requests;
    this.sessions = new Map(); // session id -> session
    this.callbacks = [];
  }

  sessionByState(state) {
    return [...this.sessions.values()].find((s) => s.state === state);
  }

  // The sessions in the order they were opened.
  get opened() {
    return [...this.sessions.values()];
  }

  // Scripts the next poll of a session (or of any, when id is undefined) to answer a final word
  // or any other status text.
  answerNextPoll(word, code = '') {
    this.script.push('result', { status: 200, body: { data: { status: word, code } } });
  }

  async handle(req, res) {
    const body = await readBody(req);
    const url = new URL(req.url, `https://${req.headers.host}`);
    const entry = {
      host: url.hostname,
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body: body.toString('utf8'),
    };
    this.requests.push(entry);
    const route = `${req.method} ${url.pathname}`;
    const endpoint = {
      'POST /api/auth/start/v0': 'start',
      'POST /api/auth/result/v0': 'result',
      'GET /api/auth/callback/v0': 'callback',
      'GET /api/user/getQoId/v0': 'account',
    }[route];
    if (!endpoint) return send(res, { status: 404, body: 'not found' });
    const ctx = { req, url, body, entry, service: this };
    const scripted = this.script.take(endpoint);
    if (scripted !== undefined) {
      const answer = typeof scripted === 'function' ? await scripted(ctx) : scripted;
      if (answer !== undefined) return send(res, answer);
    }
    return send(res, await this[endpoint](ctx));
  }

  start({ body, url }) {
    const data = envelopeData(body);
    if (!data || typeof data.proof_hash !== 'string' || data.proof_hash.length !== 43) {
      return { status: 400, body: { error: 'bad request' } };
    }
    const id = identifier();
    const session = {
      id,
      host: url.hostname,
      proofHash: data.proof_hash,
      state: `${id}.${identifier()}`,
      expiresAt: unixNow() + this.lifetime,
      status: 'pending',
      code: '',
      polls: 0,
    };
    this.sessions.set(id, session);
    return {
      body: {
        data: { session_id: id, state: session.state, expires_at: session.expiresAt, interval: 3 },
      },
    };
  }

  result({ body }) {
    const data = envelopeData(body);
    const word = (status, code = '') => ({ body: { data: { status, code } } });
    if (!data || typeof data.session_id !== 'string' || typeof data.proof !== 'string') {
      return { status: 400, body: { error: 'bad request' } };
    }
    this.secrets.add(data.proof);
    const session = this.sessions.get(data.session_id);
    if (!session || s256(data.proof) !== session.proofHash) return word('invalid');
    session.polls += 1;
    if (finalWords.has(session.status)) return word(session.status);
    if (unixNow() >= session.expiresAt) return word('expired');
    if (session.status === 'ready') {
      // The code is handed out once; a second poll finds the session used up.
      session.status = 'consumed';
      return word('ready', session.code);
    }
    if (session.status === 'approved') return word('ready', session.code);
    if (this.approveAfterPolls !== undefined && session.status === 'pending' && session.polls > this.approveAfterPolls) {
      session.code = this.approve(session);
      this.secrets.add(session.code);
      session.status = 'approved';
      return word('ready', session.code);
    }
    return word('pending');
  }

  callback({ url }) {
    const state = url.searchParams.get('state') ?? '';
    const session = this.sessionByState(state);
    this.callbacks.push({ state, params: Object.fromEntries(url.searchParams) });
    const page = (status, text) => ({
      status,
      headers: { 'Content-Type': 'text/html; charset=utf-8' },
      body: `<!doctype html><title>Corvendale sign-in</title><p>${text}</p>`,
    });
    if (!session || session.status !== 'pending') return page(400, 'This sign-in is not open.');
    const code = url.searchParams.get('code');
    if (url.searchParams.has('error') || !code) {
      session.status = 'denied';
      return page(200, 'Sign-in was not approved. You can close this window.');
    }
    this.secrets.add(code);
    session.code = code;
    session.status = 'ready';
    return page(200, 'Signed in. You can close this window.');
  }

  async account({ req, url }) {
    const auth = req.headers.authorization ?? '';
    const token = auth.startsWith('Bearer ') ? auth.slice('Bearer '.length) : '';
    if (token) this.secrets.add(token);
    const id = token ? await this.validateToken(token, url.hostname) : undefined;
    if (!id) return { status: 401, body: { error: 'invalid_token' } };
    return { body: { data: { qoId: id } } };
  }
}
