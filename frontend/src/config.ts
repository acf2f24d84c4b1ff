// Deployment values of the page. The server's web host must match the one the
// program is built with (its security policy, opener scope and configuration).
export const SERVER_WEB_HOST = 'kyv-talma.example';
export const SERVER_WEB_ORIGIN = `https://${SERVER_WEB_HOST}`;
// The game server's host name, shown only by the browser preview.
export const SERVER_GAME_HOST = `play.${SERVER_WEB_HOST}`;
// Microsoft's device sign-in page and Xbox's profile pages: the other hosts the shell opens.
export const MICROSOFT_WEB_HOST = 'www.microsoft.com';
export const XBOX_WEB_HOST = 'www.xbox.com';
export const XBOX_PROFILE_URL = `https://${XBOX_WEB_HOST}/live`;
