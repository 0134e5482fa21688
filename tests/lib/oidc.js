// A real OAuth 2.0 authorization server (oidc-provider) for one OAuth server base URL of the
// environment table, configured as the command needs it: the table's client ids as public
// clients that must use PKCE S256 with their own redirect URI, the scope "login:email" bound to
// the environment service as a resource, opaque access tokens, and introspection for the service.
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import Provider from 'oidc-provider';
import { environments } from './environments.js';

export const serviceClient = {
  client_id: 'corvendale-service',
  client_secret: randomBytes(24).toString('base64url'),
};

export function createProvider(issuer) {
  const rows = environments.filter((e) => e.authServer === issuer);
  const { privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = { ...privateKey.export({ format: 'jwk' }), use: 'sig', alg: 'ES256', kid: 'es256' };
  const provider = new Provider(issuer, {
    clients: [
      ...rows.map((e) => ({
        client_id: e.clientId,
        token_endpoint_auth_method: 'none',
        grant_types: ['authorization_code'],
        response_types: ['code'],
        redirect_uris: [e.redirectUri],
      })),
      {
        ...serviceClient,
        token_endpoint_auth_method: 'client_secret_basic',
        grant_types: [],
        response_types: [],
        redirect_uris: [],
      },
    ],
    clientDefaults: { id_token_signed_response_alg: 'ES256' },
    jwks: { keys: [jwk] },
    cookies: { keys: [randomBytes(32).toString('base64url')] },
    routes: { authorization: '/authorize' },
    pkce: { required: () => true },
    scopes: ['login:email'],
    features: {
      devInteractions: { enabled: true },
      introspection: {
        enabled: true,
        // Only the environment service may ask what a token is worth.
        allowedPolicy: (ctx, client) => client.clientId === serviceClient.client_id,
      },
      resourceIndicators: {
        enabled: true,
        // The token is bound to the environment of the client that asked for it.
        defaultResource: (ctx, client) => {
          const row = rows.find((e) => e.clientId === client?.clientId);
          return row ? `https://${row.host}` : undefined;
        },
        useGrantedResource: () => true,
        getResourceServerInfo: (ctx, resource) => ({
          scope: 'login:email',
          audience: resource,
          accessTokenFormat: 'opaque',
          accessTokenTTL: 600,
        }),
      },
    },
    ttl: { AccessToken: 600, AuthorizationCode: 120, Grant: 600, Interaction: 600, Session: 600 },
  });
  // Behind the CONNECT proxy, which says the original scheme and host in X-Forwarded-* headers.
  provider.proxy = true;
  return provider;
}
