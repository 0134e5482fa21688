// A scriptable OAuth 2.0 authorization server for the black-box suite: it stands in for the
// user's approval (issuing a code bound to the authorization request) and serves the token
// endpoint with PKCE S256 checked as RFC 7636 says. Scripted answers inject the faults a real
// server rarely shows (rate limits, outages, malformed tokens).
import { identifier, s256, readBody, send, Script } from './http-util.js';
import { environments } from './environments.js';

export class ScriptedOAuth {
  constructor({ secrets = new Set(), requests = [] } = {}) {
    this.secrets = secrets;
    this.script = new Script();
    this.requests = requests;
    this.codes = new Map(); // code -> grant
    this.tokens = new Map(); // token -> { account, host }
  }

  // The user approves the authorization URL as the given account: returns the redirect the
  // browser would follow (the redirect URI with code, state and iss).
  approve(authorizationUrl, { account = 'qo-user-1' } = {}) {
    const u = new URL(authorizationUrl);
    const q = u.searchParams;
    const env = environments.find(
      (e) => e.clientId === q.get('client_id') && e.authServer === u.origin,
    );
    if (!env) throw new Error(`unknown client ${q.get('client_id')} at ${u.origin}`);
    if (u.pathname !== '/authorize') throw new Error(`authorization path ${u.pathname}`);
    if (q.get('redirect_uri') !== env.redirectUri) throw new Error('redirect_uri mismatch');
    if (q.get('code_challenge_method') !== 'S256') throw new Error('challenge method');
    if (q.get('response_type') !== 'code') throw new Error('response_type');
    const code = identifier();
    this.secrets.add(code);
    this.codes.set(code, {
      clientId: env.clientId,
      redirectUri: env.redirectUri,
      challenge: q.get('code_challenge'),
      account,
      host: env.host,
      used: false,
    });
    const back = new URL(env.redirectUri);
    back.searchParams.set('code', code);
    back.searchParams.set('state', q.get('state'));
    back.searchParams.set('iss', u.origin);
    return back.href;
  }

  // The user approves a session of the service host without the authorization URL at hand (the
  // service's own approval after some polls): the grant has no challenge to check, and its code
  // may be exchanged again, for the same token, as by a run killed before it stored the first.
  standingGrant(host, { account = 'qo-user-1' } = {}) {
    const env = environments.find((e) => e.host === host);
    if (!env) throw new Error(`unknown service host ${host}`);
    const code = identifier();
    this.secrets.add(code);
    this.codes.set(code, { clientId: env.clientId, redirectUri: env.redirectUri, account, host, pkce: false, reusable: true });
    return code;
  }

  // The user refuses: the redirect carries error=access_denied.
  deny(authorizationUrl) {
    const q = new URL(authorizationUrl).searchParams;
    const back = new URL(q.get('redirect_uri'));
    back.searchParams.set('error', 'access_denied');
    back.searchParams.set('state', q.get('state'));
    return back.href;
  }

  accountOf(token) {
    return this.tokens.get(token)?.account;
  }

  // Issues a token directly (as a connection made elsewhere would have).
  issue(account = 'qo-user-1') {
    const token = identifier();
    this.secrets.add(token);
    this.tokens.set(token, { account });
    return token;
  }

  async handle(req, res) {
    const body = (await readBody(req)).toString('utf8');
    const url = new URL(req.url, `https://${req.headers.host}`);
    const entry = { host: url.hostname, method: req.method, path: url.pathname, headers: { ...req.headers }, body };
    this.requests.push(entry);
    const form = new URLSearchParams(body);
    if (form.has('code_verifier')) this.secrets.add(form.get('code_verifier'));
    if (req.method !== 'POST' || url.pathname !== '/token') return send(res, { status: 404, body: 'not found' });
    const scripted = this.script.take('token');
    if (scripted !== undefined) {
      const answer = typeof scripted === 'function' ? await scripted({ req, form, entry }) : scripted;
      if (answer !== undefined) return send(res, answer);
    }
    return send(res, this.token(form));
  }

  token(form) {
    const refuse = (error) => ({ status: 400, body: { error } });
    if (form.get('grant_type') !== 'authorization_code') return refuse('unsupported_grant_type');
    const grant = this.codes.get(form.get('code') ?? '');
    if (!grant || grant.clientId !== form.get('client_id')) return refuse('invalid_grant');
    if (grant.redirectUri !== form.get('redirect_uri')) return refuse('invalid_grant');
    if (grant.pkce !== false && s256(form.get('code_verifier') ?? '') !== grant.challenge) return refuse('invalid_grant');
    if (grant.used && !grant.reusable) return refuse('invalid_grant');
    grant.used = true;
    const token = grant.token ?? identifier();
    if (grant.reusable) grant.token = token;
    this.secrets.add(token);
    this.tokens.set(token, { account: grant.account });
    return { body: { access_token: token, token_type: 'Bearer', expires_in: 3600, scope: 'login:email' } };
  }
}
