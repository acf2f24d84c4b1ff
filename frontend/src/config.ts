// Deployment values of the page. The server's web host must match the one the
// program is built with (its security policy, opener scope and configuration).
export const SERVER_WEB_HOST = 'kyv-talma.example';
export const SERVER_WEB_ORIGIN = `https://${SERVER_WEB_HOST}`;
// The game server's host name, shown only by the browser preview.
export const SERVER_GAME_HOST = `play.${SERVER_WEB_HOST}`;
