// The local platform: a throwaway certificate authority, the loopback CONNECT proxy standing in
// for every host of the environment table, the environment service on each service host, and
// an OAuth server on each OAuth host - the scriptable one, or the real oidc-provider. Every
// suite, the demo and the benchmarks use this one.
//
//   const p = await LocalPlatform.start({ approveAfterPolls: 1 });
//   p.clientEnv()      // HTTPS_PROXY and SSL_CERT_FILE for the command
//   await p.stop()
import http from 'node:http';
import tls from 'node:tls';
import { readFileSync } from 'node:fs';
import { makeAuthority } from './authority.js';
import * as windows from './windows.js';
import { startProxy } from './proxy.js';
import { environments, authHosts, platformHosts } from './environments.js';
import { PlatformService } from './service.js';
import { ScriptedOAuth } from './scripted-oauth.js';

export class LocalPlatform {
  // oauth: 'scripted' (default) or 'real' (oidc-provider, tokens checked by introspection).
  // approveAfterPolls: the user approves every session by themselves after that many polls that
  //   answered "pending" (scripted OAuth only; see PlatformService). Without it sessions wait for
  //   an approval through approve() of the suite or a browser.
  // account: the account those approvals and issueToken() sign in as.
  // Either way the account service accepts only tokens the OAuth server issued.
  static async start({ oauth = 'scripted', approveAfterPolls, account = 'qo-user-1' } = {}) {
    if (oauth === 'real' && approveAfterPolls !== undefined) throw new Error('the real OAuth server approves in a browser only');
    const p = new LocalPlatform();
    p.account = account;
    p.secrets = new Set();
    // One log of every request to the service and the OAuth server, in arrival order.
    p.requests = [];
    p.authority = makeAuthority(platformHosts);
    p.ca = readFileSync(p.authority.caFile);
    if (windows.mode) windows.trust(p.authority.caFile);
    if (oauth === 'real') {
      const { createProvider, serviceClient } = await import('./oidc.js');
      p.providers = new Map(authHosts.map((h) => [h, createProvider(`https://${h}`)]));
      p.serviceClient = serviceClient;
      p.service = new PlatformService({ secrets: p.secrets, requests: p.requests, validateToken: (t, host) => p.introspect(t, host) });
      p.oauthHandlers = new Map([...p.providers].map(([h, prov]) => [h, prov.callback()]));
    } else {
      p.oauth = new ScriptedOAuth({ secrets: p.secrets, requests: p.requests });
      p.service = new PlatformService({
        secrets: p.secrets,
        requests: p.requests,
        validateToken: (t) => p.oauth.accountOf(t),
        approveAfterPolls,
        approve: (session) => p.oauth.standingGrant(session.host, { account }),
      });
    }
    const serviceHosts = new Set(environments.map((e) => e.host));
    p.proxy = await startProxy({
      hosts: platformHosts,
      authority: p.authority,
      handler: (req, res) => {
        const host = req.connectHost;
        if (serviceHosts.has(host)) return p.service.handle(req, res);
        if (p.oauth) return p.oauth.handle(req, res);
        // The provider builds its URLs from these, as behind any TLS-terminating proxy.
        req.headers['x-forwarded-proto'] = 'https';
        req.headers['x-forwarded-host'] = host;
        return p.oauthHandlers.get(host)(req, res);
      },
    });
    return p;
  }

  // What the command needs to reach the platform: the proxy and the authority to trust.
  clientEnv() {
    return { HTTPS_PROXY: `http://127.0.0.1:${this.proxy.port}`, SSL_CERT_FILE: this.authority.caFile };
  }

  // A token the account service accepts, for connections a test writes itself.
  issueToken(account = this.account) {
    return this.oauth.issue(account);
  }

  // How many requests reached each endpoint of the service and the token endpoint.
  get counts() {
    const at = (p) => this.requests.filter((r) => r.path === p).length;
    return { start: at('/api/auth/start/v0'), result: at('/api/auth/result/v0'), token: at('/token'), account: at('/api/user/getQoId/v0') };
  }

  // Every CONNECT target asked for since the start, refused ones included.
  get connects() {
    return this.proxy.connects;
  }

  // An HTTPS request through the proxy, as the browser or a peer server would make it.
  request(url, { method = 'GET', headers = {}, body } = {}) {
    const u = new URL(url);
    return new Promise((resolve, reject) => {
      const connect = http.request({
        host: '127.0.0.1',
        port: this.proxy.port,
        method: 'CONNECT',
        path: `${u.hostname}:443`,
      });
      connect.on('error', reject);
      connect.on('connect', (res, socket) => {
        if (res.statusCode !== 200) {
          socket.destroy();
          return reject(new Error(`proxy refused ${u.hostname}: ${res.statusCode}`));
        }
        const secure = tls.connect({ socket, servername: u.hostname, ca: this.ca });
        const req = http.request(
          {
            createConnection: () => secure,
            host: u.hostname,
            path: u.pathname + u.search,
            method,
            headers: { Host: u.hostname, Connection: 'close', ...headers },
          },
          (r) => {
            const chunks = [];
            r.on('data', (c) => chunks.push(c));
            r.on('end', () =>
              resolve({ status: r.statusCode, headers: r.headers, body: Buffer.concat(chunks).toString('utf8') }),
            );
          },
        );
        req.on('error', reject);
        req.end(body);
      });
      connect.end();
    });
  }

  // The environment service checks a token with the real server's introspection endpoint.
  async introspect(token, host) {
    const env = environments.find((e) => e.host === host);
    if (!env) return undefined;
    const basic = Buffer.from(`${this.serviceClient.client_id}:${this.serviceClient.client_secret}`).toString('base64');
    const r = await this.request(`${env.authServer}/token/introspection`, {
      method: 'POST',
      headers: { Authorization: `Basic ${basic}`, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ token }).toString(),
    });
    if (r.status !== 200) return undefined;
    const info = JSON.parse(r.body);
    this.lastIntrospection = info;
    const ours = environments.filter((e) => e.environment === env.environment).map((e) => e.clientId);
    const scopes = (info.scope ?? '').split(' ');
    if (!info.active || !ours.includes(info.client_id) || !scopes.includes('login:email')) return undefined;
    if (info.aud !== `https://${env.host}` && !(Array.isArray(info.aud) && info.aud.includes(`https://${env.host}`)))
      return undefined;
    return info.sub;
  }

  async stop() {
    this.proxy.close();
    this.authority.remove();
  }
}
