// A small client of every public route, typed from api/openapi.yaml by openapi-typescript and called with
// openapi-fetch. It compiles under `tsc --strict` with no `unknown` reaching the code and no cast: each
// answer is read through the type the document gives it. `exercise` runs it against a server on the demo
// catalogue and says what it found.
import createClient from "openapi-fetch";

import type { components, paths } from "./generated/api.js";

type Schemas = components["schemas"];

export interface Settings {
  baseUrl: string;
  /** The client signature's secret (`client_sign.secret`), when the server checks signatures. */
  signSecret?: string;
  account: string;
  password: string;
}

/** The client signature headers of a GET of `path` with `query` (as sent, without `?`). */
export async function signature(secret: string, method: string, path: string, query: string) {
  const ts = String(Math.floor(Date.now() / 1000));
  const nonce = crypto.randomUUID();
  const text = [method, decodeURIComponent(path), query, ts, nonce].join("\n");
  const key = await crypto.subtle.importKey("raw", new TextEncoder().encode(secret), { name: "HMAC", hash: "SHA-256" },
                                            false, ["sign"]);
  const mac = new Uint8Array(await crypto.subtle.sign("HMAC", key, new TextEncoder().encode(text)));
  const hex = Array.from(mac, (b) => b.toString(16).padStart(2, "0")).join("");
  return { "X-Sign": hex, "X-Sign-Ts": ts, "X-Sign-Nonce": nonce };
}

function expect(ok: boolean, what: string): asserts ok {
  if (!ok) throw new Error(what);
}

export async function exercise(settings: Settings): Promise<string[]> {
  const api = createClient<paths>({ baseUrl: settings.baseUrl });
  const seen: string[] = [];
  const signed = async (path: string, query = "") =>
    settings.signSecret ? await signature(settings.signSecret, "GET", path, query) : {};

  const health = await api.GET("/api/v1/health");
  const status: Schemas["StatusOK"] | undefined = health.data;
  expect(status?.status === "ok", "health");

  // The three lists: page 1 is open (with the client signature when it is on).
  const looks = await api.GET("/api/v1/public/runway-looks", {
    params: { header: await signed("/api/v1/public/runway-looks") },
  });
  expect(looks.data !== undefined, `runway looks: ${looks.response.status}`);
  const look: Schemas["PublicArticle"] | undefined = looks.data.data[0];
  expect(look !== undefined, "no runway look in the demo catalogue");
  const lastPage: number = looks.data.last_page;
  seen.push(`runway looks: ${looks.data.data.length}, last page ${lastPage}`);

  const brands = await api.GET("/api/v1/public/brands", { params: { header: await signed("/api/v1/public/brands") } });
  expect(brands.data !== undefined, "brands");
  const brand: Schemas["PublicBrand"] | undefined = brands.data.data[0];
  expect(brand !== undefined, "no brand");
  const byBrand = await api.GET("/api/v1/public/runway-looks", {
    params: {
      query: { brand_id: brand.id },
      header: await signed("/api/v1/public/runway-looks", `brand_id=${brand.id}`),
    },
  });
  expect(byBrand.data !== undefined, "runway looks of a brand");

  const snaps = await api.GET("/api/v1/public/street-snaps", {
    params: { header: await signed("/api/v1/public/street-snaps") },
  });
  expect(snaps.data !== undefined, "street snaps");
  const snap: Schemas["PublicStreetSnap"] | undefined = snaps.data.data[0];
  expect(snap !== undefined, "no street snap");

  // Details need no signature.
  const detail = await api.GET("/api/v1/public/runway-looks/{id}", { params: { path: { id: look.id } } });
  expect(detail.data !== undefined, "runway-look detail");
  const lookDetail: Schemas["PublicArticleDetail"] = detail.data.data;
  seen.push(`look ${lookDetail.id}: ${lookDetail.images?.length ?? 0} images`);
  const missing = await api.GET("/api/v1/public/runway-looks/{id}", { params: { path: { id: "r00000000" } } });
  const notFound: Schemas["RunwayLookNotFoundError"] | Schemas["RunwayLookIdMissingError"] | Schemas["Error"] | undefined =
    missing.error;
  expect(missing.response.status === 404 && notFound?.error === "文章不存在", "a look that is not there");
  const snapDetail = await api.GET("/api/v1/public/street-snaps/{id}", { params: { path: { id: snap.id } } });
  expect(snapDetail.data !== undefined, "street-snap detail");
  const snapImages: Schemas["Images"] = snapDetail.data.data.images;
  seen.push(`snap ${snapDetail.data.data.id}: ${snapImages?.length ?? 0} images`);

  // Sign-in: a refusal carries one of its exact messages; then the token lifecycle.
  const refused = await api.POST("/api/v1/auth/login", { body: { account: settings.account, password: "wrong" } });
  // Each 4xx body names its exact messages (Schemas["InvalidCredentialsError"] and the others); a 500's
  // text is free, so the union of them all is a string.
  const refusal: string | undefined = refused.error?.error;
  expect(refused.response.status === 401 && refusal === "invalid credentials", `a wrong password: ${refusal}`);
  const login = await api.POST("/api/v1/auth/login", { body: { account: settings.account, password: settings.password } });
  expect(login.data !== undefined, `sign-in: ${login.response.status}`);
  const session: Schemas["LoginResponse"] = login.data;
  // The access token goes with every request of the signed-in client (openapi-fetch adds the header).
  const own = createClient<paths>({ baseUrl: settings.baseUrl, headers: { Authorization: `Bearer ${session.access_token}` } });
  const refreshed = await api.POST("/api/v1/auth/refresh", { body: { refresh_token: session.refresh_token } });
  expect(refreshed.data !== undefined, "refresh");
  const access: string = refreshed.data.access_token;

  const page2 = await own.GET("/api/v1/public/runway-looks", {
    params: { query: { page: 2 }, header: await signed("/api/v1/public/runway-looks", "page=2") },
  });
  expect(page2.data !== undefined, "page 2 with a token");
  const withoutToken = await api.GET("/api/v1/public/runway-looks", {
    params: { query: { page: 2 }, header: await signed("/api/v1/public/runway-looks", "page=2") },
  });
  const tokenRefusal: string | undefined = withoutToken.error?.error;
  expect(withoutToken.response.status === 401 && tokenRefusal === "missing token", "page 2 without a token");

  const me = await api.GET("/api/v1/auth/me", { headers: { Authorization: `Bearer ${access}` } });
  expect(me.data !== undefined, "me");
  const user: Schemas["UserPayload"] = me.data.user;
  seen.push(`signed in as ${user.username}`);

  // Favorites and history of the signed-in user.
  const added = await own.POST("/api/v1/auth/favorites", {
    body: { target_type: "runway", target_uid: look.id, title: look.title, cover: look.cover, brand: look.brand_name },
  });
  expect(added.data !== undefined, "add a favorite");
  const favorites = await own.GET("/api/v1/auth/favorites");
  expect(favorites.data !== undefined, "favorites");
  const favorite: Schemas["FavoriteItem"] | undefined = favorites.data.data.items[0];
  expect(favorite?.id === look.id, "the favorite added");
  const checked = await own.POST("/api/v1/auth/favorites/check", { body: { ids: [look.id] } });
  expect(checked.data?.data.includes(look.id) === true, "favorites check");
  const removed = await own.DELETE("/api/v1/auth/favorites/{target_uid}", { params: { path: { target_uid: look.id } } });
  expect(removed.data?.data.ok === true, "remove a favorite");

  const viewed = await own.POST("/api/v1/auth/history", { body: { target_uid: snap.id } });
  expect(viewed.data !== undefined, "record a view");
  const history = await own.GET("/api/v1/auth/history", { params: { query: { per_page: 5 } } });
  expect(history.data !== undefined, "history");
  const entry: Schemas["HistoryItem"] | undefined = history.data.data.items[0];
  expect(entry?.id === snap.id, "the view recorded");
  seen.push(`history: ${history.data.data.total} entries`);
  const forgotten = await own.DELETE("/api/v1/auth/history/{target_uid}", { params: { path: { target_uid: snap.id } } });
  expect(forgotten.data?.data.ok === true, "remove a history entry");
  const cleared = await own.DELETE("/api/v1/auth/history");
  expect(cleared.data?.data.ok === true, "clear the history");

  // An image of the look, as a browser would fetch it: a path on the same server.
  const cover = await fetch(new URL(look.cover, settings.baseUrl));
  expect(cover.ok, `the cover ${look.cover}`);

  const out = await api.POST("/api/v1/auth/logout", { body: { refresh_token: session.refresh_token } });
  expect(out.data?.data.ok === true, "sign-out");
  const everywhere = await api.POST("/api/v1/auth/logout-all", { body: { refresh_token: session.refresh_token } });
  const revoked: number | undefined = everywhere.data?.data.revoked;
  expect(revoked !== undefined, "sign-out everywhere");
  return seen;
}
