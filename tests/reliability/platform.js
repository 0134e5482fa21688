// A small stand-in for the platform, enough to sign in, resume and reuse: the sign-in service
// (start, result), the OAuth token endpoint and the account service, behind the CONNECT proxy
// of tests/support with real TLS on 127.0.0.1. Every session is approved after `polls` polls
// that answer "pending" (default 1). Tokens it issued are accepted by the account service;
// every other token gets 401.
//
//   const p = await startPlatform({ polls: 1 });
//   p.env      // HTTPS_PROXY and SSL_CERT_FILE for the command
//   p.close()
'use strict';

const crypto = require('node:crypto');
const { makeAuthority } = require('../support/authority');
const { startProxy, hosts } = require('../support/proxy');

const id = () => crypto.randomBytes(32).toString('base64url');
const sha = (s) => crypto.createHash('sha256').update(s).digest('base64url');

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function createHandler({ polls = 1, account = 'qo-reliability' } = {}) {
  const sessions = new Map(); // session id -> { proofHash, polls, code }
  const codes = new Map(); // code -> token
  const tokens = new Set();
  const counts = { start: 0, result: 0, token: 0, account: 0 };
  const send = (res, status, body) => {
    const text = JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  };
  const handler = async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url, `https://${req.connectHost}`);
    try {
      if (req.method === 'POST' && url.pathname === '/api/auth/start/v0') {
        counts.start++;
        const session = id();
        sessions.set(session, { proofHash: JSON.parse(body).data.proof_hash, polls: 0 });
        return send(res, 200, { data: { session_id: session, state: `${session}.${id()}`, expires_at: Math.floor(Date.now() / 1000) + 600, interval: 3 } });
      }
      if (req.method === 'POST' && url.pathname === '/api/auth/result/v0') {
        counts.result++;
        const { session_id: session, proof } = JSON.parse(body).data;
        const s = sessions.get(session);
        if (!s || sha(proof) !== s.proofHash) return send(res, 200, { data: { status: 'invalid' } });
        if (s.polls++ < polls) return send(res, 200, { data: { status: 'pending' } });
        if (s.code === undefined) {
          s.code = id();
          codes.set(s.code, id());
        }
        return send(res, 200, { data: { status: 'ready', code: s.code } });
      }
      if (req.method === 'POST' && url.pathname === '/token') {
        counts.token++;
        const form = new URLSearchParams(body);
        const token = codes.get(form.get('code'));
        if (!token) return send(res, 400, { error: 'invalid_grant' });
        tokens.add(token);
        return send(res, 200, { access_token: token, token_type: 'Bearer' });
      }
      if (req.method === 'GET' && url.pathname === '/api/user/getQoId/v0') {
        counts.account++;
        const auth = req.headers.authorization || '';
        if (!auth.startsWith('Bearer ') || !tokens.has(auth.slice(7))) return send(res, 401, {});
        return send(res, 200, { data: { qoId: account } });
      }
      send(res, 404, {});
    } catch {
      send(res, 400, {});
    }
  };
  return { handler, counts, tokens };
}

async function startPlatform(options = {}) {
  const served = hosts();
  const authority = makeAuthority(served);
  const h = createHandler(options);
  const proxy = await startProxy({ hosts: served, authority, handler: h.handler });
  return {
    env: { HTTPS_PROXY: `http://127.0.0.1:${proxy.port}`, SSL_CERT_FILE: authority.caFile },
    counts: h.counts,
    // Makes a token the account service accepts, for connections seeded by a test.
    issueToken() {
      const t = id();
      h.tokens.add(t);
      return t;
    },
    close() {
      proxy.close();
      authority.remove();
    },
  };
}

module.exports = { startPlatform };
