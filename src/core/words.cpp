/*
 * Turns English interface texts into the chosen language and fills in their placeholders. The
 * first `use` copies the Russian table into the translation service, then picks a language and
 * stores its code in `lang`. After that, `say` looks a text up in the service and passes it with
 * its arguments through `format`, which hands each placeholder to `convert`. `of` and `mb` do not
 * ask the service but read `lang`, so `lang` and the service's locale must name the same language.
 * `reset` undoes the installation, and the next `use` builds it again.
 */
#include "core/words.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/translations.h"

namespace kiv {

// `use` sets this together with the service's locale. Assigning it directly would change what `of`
// and `mb` return but leave `say` in the former language, because `say` takes its texts from the
// service.
std::string Words::lang = "en";

// A code added here can be chosen in `use` at once, because `offered` searches this list. It also
// needs a table installed in `build`; without one its locale would be set with no texts behind it.
const std::vector<std::pair<std::string, std::string>>& Words::HAS() {
  static const std::vector<std::pair<std::string, std::string>> has{{"en", "English"}, {"ru", "Русский"}};
  return has;
}

// An entry is stored under exactly this spelling, so case and punctuation count: "Soon" and "soon"
// are separate entries. A translation must keep the placeholders of its key in the same order,
// because `format` hands out arguments from left to right and knows no numbered form. In "%d of %d
// players", which becomes "игроков: %d из %d", the words move while the two numbers keep their
// places.
const std::vector<std::pair<std::string_view, std::string_view>>& Words::RU() {
  // The views point at string literals, which last as long as the program, so the table owns no
  // characters. A text composed at run time could not go in here unless something else kept it
  // alive. The vector is filled on the first call, and later calls return the same one.
  static const std::vector<std::pair<std::string_view, std::string_view>> table{
      // Launcher: projects, servers, update prompts.
      {"Play", "Играть"},
      {"Join", "Войти"},
      {"Join again", "Войти снова"},
      {"Soon", "Скоро"},
      {"soon", "скоро"},
      {"Closed", "Закрыто"},
      {"closed", "закрыто"},
      {"Server", "Сервер"},
      {"Players", "Игроки"},
      {"Delay", "Пинг"},
      {"Settings", "Настройки"},
      {"Quit", "Выход"},
      {"Sign in", "Войти"},
      {"Account", "Аккаунт"},
      {"No server runs at the moment. One starts when somebody joins.",
       "Сейчас ни один сервер не запущен. Он запустится, когда кто-нибудь войдёт."},
      {"No server runs at the moment.", "Сейчас ни один сервер не запущен."},
      {"All servers are full. A new one starts for you.", "Все серверы заняты. Для вас запускается новый."},
      {"All servers are full", "Все серверы заняты"},
      {"full", "занят"},
      {"Looking for the server", "Ищем сервер"},
      {"No answer from %s", "Нет ответа от %s"},
      {"It is tried again every few seconds.", "Попытка повторяется каждые несколько секунд."},
      {"Server address", "Адрес сервера"},
      {"Your name", "Ваше имя"},
      {"Nothing is published here yet.", "Здесь пока ничего не опубликовано."},
      {"Update Kiv?", "Обновить Kiv?"},
      {"Update", "Обновить"},
      {"Later", "Позже"},
      {"Open releases", "Открыть выпуски"},
      {"Kiv will restart and install the update you need to join.",
       "Kiv перезапустится и установит обновление, нужное для входа."},
      {"Download the latest version from the releases page to join this server.",
       "Чтобы войти на этот сервер, скачайте последнюю версию со страницы выпусков."},
      {"Download the update, open it and install it over the current app. Your settings stay.",
       "Скачайте обновление, откройте его и установите поверх текущего приложения. Настройки сохранятся."},
      {"Download", "Скачать"},
      {"Update Kiv to join this server.", "Обновите Kiv, чтобы войти на этот сервер."},
      {"Reload the page to get the latest version of Kiv.",
       "Перезагрузите страницу, чтобы получить последнюю версию Kiv."},
      {"Versions do not match", "Версии не совпадают"},
      {"You have %s. Use client version %s to join this server.",
       "У вас версия %s. Для входа на этот сервер нужен клиент версии %s."},
      {"Branches", "Ветки"},
      {"Branch %s", "Ветка %s"},
      {"Stats on join", "Статистика при входе"},
      {"Open both graphs on join. Alt+N toggles Network. Alt+P or F8 toggles Performance.",
       "Открывать оба графика при входе. Alt+N — сеть, Alt+P или F8 — производительность."},
      {"On", "Вкл."},
      {"Off", "Выкл."},
      // Loading screen and its progress.
      {"Files", "Файлы"},
      {"Map", "Карта"},
      {"Character", "Персонаж"},
      {"Surroundings", "Окрестности"},
      {"Letters and pictures of the interface", "Шрифты и картинки интерфейса"},
      {"The places around you", "Места вокруг вас"},
      {"Walls, things and people around you", "Стены, вещи и люди вокруг вас"},
      {"Almost there", "Почти готово"},
      {"Cancel", "Отмена"},
      {"%s of %s MB", "%s из %s МБ"},
      {"%d of %d", "%d из %d"},
      {"%d s", "%d с"},
      {"%d ms", "%d мс"},
      {"Server %s", "Сервер %s"},
      {"%d of %d players", "игроков: %d из %d"},
      {"A new server starts", "Запускается новый сервер"},
      {"The connection was lost. Joining again", "Связь потеряна. Входим снова"},
      // Join and session failures.
      {"Could not join", "Не удалось войти"},
      {"Disconnected", "Соединение прервано"},
      {"Connection to the server lost", "Связь с сервером потеряна"},
      {"No server at %s", "Нет ответа от %s"},
      {"You joined from somewhere else", "Вы вошли с другого устройства"},
      {"You were removed from the server", "Вас удалили с сервера"},
      {"The server did not let you in", "Сервер не впустил вас"},
      {"You left the game", "Вы вышли из игры"},
      {"The list of files could not be loaded from %s", "Не удалось загрузить список файлов с %s"},
      {"The map could not be loaded from %s", "Не удалось загрузить карту с %s"},
      {"A file of Kiv, kiv-bridge, is gone. Quit Kiv and open it again. If this stays, install Kiv anew",
       "Пропал файл Kiv, kiv-bridge. Закройте Kiv и откройте снова. Если не поможет, установите Kiv заново"},
      {"Could not connect. Start Kiv again; if this stays, allow Kiv in your firewall or virus scanner",
       "Не удалось подключиться. Запустите Kiv снова; если не поможет, разрешите Kiv в брандмауэре или "
       "антивирусе"},
      {"A part of Kiv, kiv-bridge, ended right after it started. Start Kiv again. If this stays, a virus "
       "scanner may have stopped it: allow Kiv there",
       "Часть Kiv, kiv-bridge, завершилась сразу после запуска. Запустите Kiv снова. Если не поможет, её мог "
       "остановить антивирус: разрешите там Kiv"},
      {"The game's scripts ran out of memory. Restart to go on.",
       "Скриптам игры не хватило памяти. Перезапустите, чтобы продолжить."},
      {"No server is running at the moment", "Сейчас ни один сервер не запущен"},
      {"The server did not start", "Сервер не запустился"},
      {"Too many tries. Wait a minute", "Слишком много попыток. Подождите минуту"},
      {"This place does not exist any more", "Этого места больше нет"},
      {"The account server does not answer", "Сервер аккаунтов не отвечает"},
      {"You are banned", "Вы заблокированы"},
      {"Until %s UTC.", "До %s UTC."},
      {"Reason: %s", "Причина: %s"},
      // In-game menu and its key help.
      {"People", "Люди"},
      {"Controls", "Управление"},
      {"Controls, sound", "Управление, звук"},
      {"Display", "Экран"},
      {"Sound", "Звук"},
      {"Resume", "Продолжить"},
      {"Screenshot", "Снимок экрана"},
      {"Reset character", "Сбросить персонажа"},
      {"Report a problem", "Сообщить о проблеме"},
      {"Leave", "Выйти в меню"},
      {"Press again to leave", "Нажмите ещё раз"},
      {"Press again to reset", "Нажмите ещё раз"},
      {"Not connected", "Нет подключения"},
      {"Name", "Имя"},
      {"Team", "Команда"},
      {"Report", "Пожаловаться"},
      {"Mute voice", "Заглушить голос"},
      {"Unmute voice", "Вернуть голос"},
      {"Voice volume", "Громкость голоса"},
      {"Walk, drive", "Ходьба, езда"},
      {"Run", "Бег"},
      {"Jump, handbrake", "Прыжок, ручной тормоз"},
      {"Crouch, lie down", "Присесть, лечь"},
      {"Use, get in, get out", "Действие, сесть, выйти"},
      {"Take a tool", "Взять предмет"},
      {"Backpack", "Рюкзак"},
      {"Chat", "Чат"},
      {"Player list", "Список игроков"},
      {"Garage", "Гараж"},
      {"Headlights", "Фары"},
      {"Microphone on, off", "Микрофон вкл., выкл."},
      {"Turn the camera", "Повернуть камеру"},
      {"Zoom, first person", "Приближение, вид от первого лица"},
      {"Lock the mouse", "Закрепить мышь"},
      {"Menu", "Меню"},
      {"Change tool", "Сменить предмет"},
      // Settings page.
      {"Language", "Язык / Language"},
      {"Automatic", "Авто"},
      {"Camera speed", "Скорость камеры"},
      {"Invert up and down", "Инвертировать вверх и вниз"},
      {"Shift lock", "Фиксация Shift"},
      {"Camera", "Камера"},
      {"Classic", "Классическая"},
      {"Follow", "Следящая"},
      {"Right click switches", "Правый клик переключает"},
      {"Quality", "Качество"},
      {"Low", "Низкое"},
      {"Medium", "Среднее"},
      {"High", "Высокое"},
      {"Ultra", "Ультра"},
      {"Sharpness", "Резкость"},
      {"Frames per second", "Кадров в секунду"},
      {"Screen", "Экран"},
      {"Full screen", "Во весь экран"},
      {"Blades of grass", "Травинки"},
      {"Show frames and delay", "Показывать кадры и пинг"},
      {"Glass", "Панели"},
      {"Dark", "Тёмные"},
      {"Light", "Светлые"},
      {"See through", "Прозрачность"},
      {"Interface size", "Размер интерфейса"},
      {"Text size", "Размер текста"},
      {"Small", "Мелкий"},
      {"Normal", "Обычный"},
      {"Large", "Крупный"},
      {"Larger", "Крупнее"},
      {"Largest", "Самый крупный"},
      {"Huge", "Огромный"},
      {"Reduce motion", "Меньше движения"},
      {"Volume", "Громкость"},
      {"Cars", "Машины"},
      {"World", "Мир"},
      {"Steps and jumps", "Шаги и прыжки"},
      {"Voices", "Голоса"},
      {"Quiet in the background", "Тише в фоне"},
      {"Speaker", "Динамик"},
      {"Voice chat", "Голосовой чат"},
      {"Microphone", "Микрофон"},
      {"Always open", "Всегда включён"},
      {"While V is held", "Пока зажата V"},
      {"Microphone device", "Устройство микрофона"},
      {"Default", "По умолчанию"},
      {"Roblox Studio is signed out. The game uses its own physics.",
       "Вход в Roblox Studio не выполнен. Игра использует свою физику."},
      {"Sign in to Studio", "Войти в Studio"},
      {"The game's key for it, mostly Shift or Ctrl, holds the mouse in the middle",
       "Клавиша игры для этого, чаще Shift или Ctrl, держит мышь в центре"},
      {"Two-finger click keeps aiming", "Клик двумя пальцами — прицел"},
      {"On a touchpad, in first person and with shift lock: one click with two fingers aims, the next one "
       "stops",
       "На тачпаде, от первого лица и с фиксацией Shift: один клик двумя пальцами включает прицел, следующий "
       "выключает"},
      // Chat notices sent by the game server.
      {"Links are not allowed in the chat", "Ссылки в чате запрещены"},
      {"You are writing too fast. Wait a moment", "Вы пишете слишком быстро. Подождите немного"},
      {"You have just written that", "Вы только что это написали"},
      {"You cannot write for now: too many messages were refused",
       "Пока писать нельзя: слишком много сообщений отклонено"},
      // Sign-in at the hub.
      {"Kiv uses your %s account. Your browser opens: say yes there, then come back.",
       "Kiv использует ваш аккаунт %s. Откроется браузер: подтвердите вход там и вернитесь сюда."},
      {"After you allow access on Roblox, switch back to Kiv even if the browser is still loading.",
       "Разрешив доступ в Roblox, вернитесь в Kiv, даже если браузер ещё грузится."},
      {"Roblox could not verify your account. Try signing in again",
       "Roblox не смог подтвердить ваш аккаунт. Попробуйте войти снова"},
      {"Roblox sign-in was cancelled or declined", "Вход через Roblox отменён или отклонён"},
      {"Any name", "Любое имя"},
      {"As on your Roblox profile", "Как в профиле Roblox"},
      {"Back", "Назад"},
      {"Check the code", "Сверьте код"},
      {"Copy the link", "Скопировать ссылку"},
      {"Link a Roblox account first: without one nobody can play.",
       "Сначала привяжите аккаунт Roblox: без него играть нельзя."},
      {"Nobody answered on the other computer. Try again.",
       "На другом компьютере никто не ответил. Попробуйте снова."},
      {"Open the browser again", "Открыть браузер снова"},
      {"Open it again", "Открыть снова"},
      {"Prove it with Roblox", "Подтвердить через Roblox"},
      {"Say yes on your other computer", "Подтвердите на другом компьютере"},
      {"Sign in with Roblox", "Войти через Roblox"},
      {"The code has run out.", "Срок кода истёк."},
      {"What people call you here", "Как вас здесь будут звать"},
      {"Who are you?", "Кто вы?"},
      {"Your browser must show the same code. Say yes there only if it does.",
       "Браузер должен показать тот же код. Подтверждайте, только если это так."},
      {"Your Roblox name", "Ваше имя в Roblox"},
      {"You said no in the browser.", "Вы отказали в браузере."},
      {"Opening Roblox in your browser", "Открываем Roblox в браузере"},
      {"Sign in at Roblox in your browser and allow Kiv to see your name and picture. Here it goes on by "
       "itself.",
       "Войдите в Roblox в браузере и разрешите Kiv видеть ваше имя и картинку. Здесь всё продолжится само."},
      {"One moment", "Минуту"},
      {"Roblox does not answer. Try again in a moment", "Roblox не отвечает. Попробуйте чуть позже"},
      {"A Roblox name has 3 to 20 letters, digits or _",
       "Имя в Roblox — от 3 до 20 латинских букв, цифр или _"},
      {"Nobody on Roblox has this name", "В Roblox нет такого имени"},
      {"This Roblox name is already used on another computer. If it is yours, say yes there, sign in with "
       "Roblox, or ask an admin to let you in",
       "Это имя Roblox уже используется на другом компьютере. Если оно ваше, подтвердите там, войдите через "
       "Roblox или попросите администратора впустить вас"},
      {"This Roblox name is already used on another computer. If it is yours, say yes there, or ask an admin "
       "to let you in",
       "Это имя Roblox уже используется на другом компьютере. Если оно ваше, подтвердите там или попросите "
       "администратора впустить вас"},
      {"Roblox did not let Kiv see who you are. Until Roblox has reviewed Kiv, only 10 people can sign in "
       "this way",
       "Roblox не дал Kiv узнать, кто вы. Пока Roblox не проверил Kiv, так могут войти только 10 человек"},
      {"Roblox says no. If you did not press Cancel there: until Roblox has reviewed Kiv, only 10 people can "
       "sign in this way",
       "Roblox отказал. Если вы не нажимали там «Отмена»: пока Roblox не проверил Kiv, так могут войти "
       "только 10 человек"},
      {"That took too long. Try again", "Слишком долго. Попробуйте снова"},
      {"Another program on this computer uses port 7899, which Roblox answers to. Close it and try again",
       "Другая программа на этом компьютере занимает порт 7899, на который отвечает Roblox. Закройте её и "
       "попробуйте снова"},
      {"The answer on the other computer was no", "На другом компьютере ответили «нет»"},
      {"The person you want to play as is playing right now. Play as yourself or as somebody else",
       "Тот, за кого вы хотите играть, сейчас играет. Играйте за себя или за кого-то другого"},
      {"Only admins can do this", "Это могут только администраторы"},
      {"Valid for %d:%02d", "Осталось %d:%02d"},
      // Profile page.
      {"Admin", "Администратор"},
      {"Owner", "Владелец"},
      {"Kiv admin", "Администратор Kiv"},
      {"@%s on Roblox", "@%s в Roblox"},
      {"just now", "только что"},
      {"%d min ago", "%d мин назад"},
      {"%d h ago", "%d ч назад"},
      {"%d days ago", "%d дн. назад"},
      {"%d other computer had only said this name and cannot use it any more.",
       "Другой компьютер (%d) только назвал это имя и больше не может им пользоваться."},
      {"%d other computers had only said this name and cannot use it any more.",
       "Других компьютеров, только назвавших это имя: %d. Они больше не могут им пользоваться."},
      {"Linked", "Привязан"},
      {"Not linked", "Не привязан"},
      {"Link with Roblox", "Привязать Roblox"},
      {"Loading", "Загрузка"},
      {"Signed in on", "Вход выполнен на"},
      {"Sign out", "Выйти"},
      {"Profile", "Профиль"},
      {"Try again", "Попробовать снова"},
      {"Role", "Роль"},
      {"No Roblox account", "Нет аккаунта Roblox"},
      {"Without a Roblox account you cannot play. Your account here waits until you link the same one again.",
       "Без аккаунта Roblox играть нельзя. Ваш аккаунт здесь подождёт, пока вы снова не привяжете тот же."},
      {"Unlink", "Отвязать"},
      {"Linked with Roblox", "Привязан к Roblox"},
      {"Roblox has confirmed that this is you.", "Roblox подтвердил, что это вы."},
      {"Not linked with Roblox", "Не привязан к Roblox"},
      {"Without a Roblox account you cannot play.", "Без аккаунта Roblox играть нельзя."},
      {"You have admin rights in the games.", "У вас права администратора в играх."},
      {"You play like everybody else.", "Вы играете как все."},
      {"With their look and progress. Nothing is saved for them.",
       "С их видом и прогрессом. За них ничего не сохраняется."},
      {"Be yourself", "Быть собой"},
      {"Play as somebody else", "Играть за другого"},
      {"Roblox name or id", "Имя или id в Roblox"},
      {"Play as them", "Играть за него"},
      {"This counts from your next join on.", "Это действует со следующего входа."},
      {"This computer", "Этот компьютер"},
      {"Roblox has not confirmed @%s yet.", "Аккаунт @%s ещё не подтверждён через Roblox."},
      {"You play as @%s", "Вы играете за @%s"},
      {"Roblox says you are @%s, so this is that account now.",
       "По данным Roblox вы @%s, теперь это ваш аккаунт."},
      // Closed beta and admin-only servers.
      {"For beta approval, Kiv shares your device ID, OS, CPU, GPU and RAM with admins.",
       "Для допуска к бете Kiv передаёт администраторам ID устройства, ОС, процессор, видеокарту и объём "
       "памяти."},
      {"Closed beta", "Закрытая бета"},
      {"This device needs approval. Send its ID to a Kiv admin, then try joining again.",
       "Этому устройству нужен допуск. Отправьте его ID администратору Kiv и попробуйте войти снова."},
      {"Waitlist", "Очередь"},
      {"You are number %d of %d in line. We let people in in the order they asked. Press Play again later to "
       "see your place. The ID below is only needed if you write to a Kiv admin.",
       "Вы %d-й из %d в очереди. Пускаем в том порядке, в котором пришли заявки. Чтобы узнать своё место, "
       "позже нажмите «Играть» ещё раз. ID ниже нужен, только если вы пишете администратору Kiv."},
      {"Copy device ID", "Скопировать ID устройства"},
      {"Copied", "Скопировано"},
      {"Only Kiv admins can join this server", "На этот сервер могут войти только администраторы Kiv"},
      {"Sign in with a verified Kiv admin account to continue.",
       "Чтобы продолжить, войдите в подтверждённый аккаунт администратора Kiv."},
      {"This device", "Это устройство"},
      // Developer sign-in and bot sign-in.
      {"Enter Vez Odo code", "Введите код Vez Odo"},
      {"Browser code", "Код из браузера"},
      {"Check code", "Проверить код"},
      {"Enter the code from your own Vez Odo tab.", "Введите код из своей вкладки Vez Odo."},
      {"Developer sign-in", "Вход разработчика"},
      {"Bot username", "Имя бота"},
      {"3–20 letters, digits or _", "3–20 латинских букв, цифр или _"},
      {"Display name", "Отображаемое имя"},
      {"Same as username", "Как имя пользователя"},
      {"Team key", "Ключ команды"},
      {"Enter your team key", "Введите ключ команды"},
      {"Sign in as bot", "Войти как бот"},
      {"Waiting for a hub connection.", "Ждём связи с хабом."},
      {"Choose an HTTPS hub or a local test hub first.",
       "Сначала выберите хаб HTTPS или локальный тестовый хаб."},
      {"Use letters and digits, with at most one underscore between them.",
       "Используйте буквы и цифры, между ними не больше одного подчёркивания."},
      {"Enter the team key.", "Введите ключ команды."},
      {"The hub changed. Reopen this panel.", "Хаб сменился. Откройте эту панель заново."},
      {"Check both names.", "Проверьте оба имени."},
      {"Team key rejected.", "Ключ команды отклонён."},
      {"Bot sign-in denied.", "Вход бота запрещён."},
      {"Username is already taken.", "Это имя уже занято."},
      {"Try again in a minute.", "Попробуйте через минуту."},
      {"Bot sign-in is unavailable.", "Вход бота недоступен."},
      {"Sign in to Vez Odo?", "Войти в Vez Odo?"},
      {"Allow only if you opened Vez Odo and this code matches your browser.",
       "Разрешайте, только если вы открыли Vez Odo и код совпадает с браузером."},
      {"Approve sign-in", "Разрешить вход"},
      {"Sign-in failed", "Вход не удался"},
      {"Start a new sign-in from Vez Odo.", "Начните новый вход из Vez Odo."},
      // Launcher help topics.
      {"Why trust us?", "Почему нам можно доверять?"},
      {"Roblox sign-in", "Вход через Roblox"},
      {"Network and data", "Сеть и данные"},
      {"Files and updates", "Файлы и обновления"},
      {"Profile permissions", "Права профиля"},
      {"Who sees beta requests?", "Кто видит заявки на бету?"},
      // Player reports.
      {"Send", "Отправить"},
      {"Insults or threats", "Оскорбления или угрозы"},
      {"Cheating", "Читы"},
      {"Killing without a reason", "Убийства без причины"},
      {"Something else", "Другое"},
      {"Something is broken", "Что-то сломано"},
      {"Something is missing", "Чего-то не хватает"},
      {"What happened?", "Что случилось?"},
      {"The last chat lines and your position go along with it.",
       "Вместе с жалобой отправятся последние строки чата и ваше положение."},
      {"The game, not a player", "Игра, а не игрок"},
      // Branch servers.
      {"Branch servers", "Серверы веток"},
      {"Close", "Закрыть"},
      {"Start", "Запустить"},
      {"Stop", "Остановить"},
      {"Stopped", "Остановлен"},
      {"Building", "Сборка"},
      {"Starting", "Запуск"},
      {"Running", "Работает"},
      {"Stopping", "Остановка"},
      {"Failed", "Сбой"},
      {"no macOS", "нет macOS"},
      {"no Windows", "нет Windows"},
      {"no Linux", "нет Linux"},
      {"%d servers, %s of %s GB", "серверов: %d, %s из %s ГБ"},
      {"No room for another server", "Нет места для ещё одного сервера"},
      {"Branch servers are offline", "Серверы веток недоступны"},
      {"No branches yet.", "Веток пока нет."},
      {"Sign in again", "Войдите снова"},
      {"No pack for this computer yet", "Для этого компьютера пакета пока нет"},
      {"This branch has no pack for this computer", "У этой ветки нет пакета для этого компьютера"},
      {"Checking the branch", "Проверяем ветку"},
      {"Starting the branch", "Запускаем ветку"},
      {"The branch pack failed its check", "Пакет ветки не прошёл проверку"},
      {"The server sent a strange name", "Сервер прислал странное имя"},
      {"The download was interrupted", "Загрузка прервалась"},
      {"A downloaded file is damaged", "Загруженный файл повреждён"},
      {"Kiv could not save the branch", "Kiv не смог сохранить ветку"},
      {"Kiv could not start the branch", "Kiv не смог запустить ветку"},
      {"Only Kiv admins can join branch servers", "На серверы веток могут входить только администраторы Kiv"},
      {"This branch has a newer build. Restart Kiv and choose the branch again.",
       "У этой ветки сборка новее. Перезапустите Kiv и выберите ветку снова."},
      {"The branch server is not running. Start it from the branch list.",
       "Сервер ветки не запущен. Запустите его из списка веток."},
      // Letting another computer in.
      {"%s is already playing on another computer.", "%s уже играет на другом компьютере."},
      {"It shows the question right now: press \"Let it in\" there.",
       "Там сейчас показан вопрос: нажмите «Впустить»."},
      {"Let it in", "Впустить"},
      {"Start Kiv there: it then asks whether this computer may play as you.",
       "Запустите там Kiv: он спросит, можно ли этому компьютеру играть за вас."},
      {"Here it goes on by itself. An admin can let you in too.",
       "Здесь всё продолжится само. Впустить вас может и администратор."},
      // The account server's web site.
      {"The account site %s does not answer", "Сайт аккаунтов %s не отвечает"},
      {"Link a Roblox account at %s, then sign in again", "Привяжите аккаунт Roblox на %s и войдите снова"},
  };
  return table;
}

namespace {

// Compares complete codes, case included: "ru" is found, while "RU" and "ru-RU" are not. `use`
// relies on the failure as well: "auto" is not in the list, so it leads on to the system's
// language without a special case.
bool offered(std::string_view code) {
  for (auto& [c, name] : Words::HAS())
    if (c == code) return true;
  return false;
}

// True once both tables are with the service. It must be cleared whenever the service is, as
// `reset` does; otherwise `use` would skip `build` and select a locale that has no texts.
bool built = false;

// Copies the views into owned strings and hands them to the service. It picks no language: `use`
// does that afterwards, once the tables are there.
void build() {
  Translations::Table ru;
  for (auto [key, text] : Words::RU()) {
    // The entry goes in as written. A key without a closing full stop or question mark gets a
    // second entry with a stop on both sides, so "Closed beta" also brings "Closed beta." with
    // "Закрытая бета.". This works in one direction only: a key listed with its stop, such as "No
    // branches yet.", gets no entry without it. The form without a stop therefore covers both
    // uses.
    ru.emplace(std::string(key), std::string(text));
    // A screen that closes the sentence with a full stop finds it too.
    if (!key.ends_with('.') && !key.ends_with('?'))
      ru.emplace(std::string(key) + ".", std::string(text) + ".");
  }
  // The table is moved into the call, so `ru` must not be read after this line.
  Translations::install("ru", std::move(ru));
  // English gets an empty table because the keys already are the English texts, and a text without
  // a translation stands for itself.
  Translations::install("en", {});
  // Set last, so that an exception while the tables are built or installed leaves the flag false
  // and the next `use` starts over.
  built = true;
}

// One printf conversion with one argument; the conversion picks how the argument is read.
std::string convert(const std::string& pattern, char conv, const Words::Arg& arg) {
  // Numbers and padded strings are written here. `snprintf` gets the size and cuts a longer result
  // at 511 bytes plus the closing zero instead of writing past the end.
  char buf[512];
  // An argument of another kind is converted, not refused. A double loses its fraction, so 3.9
  // becomes 3. A string is read as a decimal number up to the first character that does not fit,
  // so "12 MB" gives 12 and "abc" gives 0.
  auto as_int = [&]() -> long long {
    if (auto* i = std::get_if<long long>(&arg)) return *i;
    if (auto* d = std::get_if<double>(&arg)) return static_cast<long long>(*d);
    // `Arg` has three alternatives, and the two tests above rule out the numbers, so `std::get`
    // finds the string.
    return std::strtoll(std::get<std::string>(arg).c_str(), nullptr, 10);
  };
  // Tests in the same order as `as_int` but keeps the fraction. An integer is widened, so 3
  // printed through "%.1f" comes out as "3.0", and a string that does not start with a number
  // counts as 0.
  auto as_double = [&]() -> double {
    if (auto* i = std::get_if<long long>(&arg)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&arg)) return *d;
    return std::strtod(std::get<std::string>(arg).c_str(), nullptr);
  };
  // `pattern` holds the percent sign with flags, width and precision, but not the letter. The `ll`
  // has to go in because `as_int` returns `long long`; without it `snprintf` would read an
  // argument of the wrong type. "%02" and 'd' become "%02lld", which prints 5 as "05".
  if (conv == 'd' || conv == 'i' || conv == 'x' || conv == 'X' || conv == 'u') {
    std::string f = pattern + "ll" + conv;
    std::snprintf(buf, sizeof buf, f.c_str(), as_int());
    return buf;
  }
  // These letters take a plain double, so nothing is inserted before the letter: "%.1" and 'f'
  // become "%.1f".
  if (conv == 'f' || conv == 'g' || conv == 'e') {
    std::string f = pattern + conv;
    std::snprintf(buf, sizeof buf, f.c_str(), as_double());
    return buf;
  }
  // Every letter not handled above ends up here and is treated as `s`, so the argument is shown as
  // text.
  std::string s;
  if (auto* i = std::get_if<long long>(&arg))
    s = std::to_string(*i);
  else if (auto* d = std::get_if<double>(&arg)) {
    // `%g` drops trailing zeros and keeps six significant digits: 2.5 gives "2.5" and 3.0 gives
    // "3", where `std::to_string` would give "3.000000". A large value changes form, as 1234567.0
    // becomes "1.23457e+06", so pass such numbers as integers or as finished strings.
    std::snprintf(buf, sizeof buf, "%g", *d);
    s = buf;
  } else
    s = std::get<std::string>(arg);
  std::string f = pattern + "s";
  // A plain `%s` returns the string whole, so long names and messages are not cut to the buffer.
  // Only a pattern with flags, a width or a precision, such as "%-10s", goes through `snprintf`.
  // Width and precision count bytes there, and a Cyrillic letter takes two in UTF-8.
  if (f == "%s") return s;
  std::snprintf(buf, sizeof buf, f.c_str(), s.c_str());
  return buf;
}

// Copies the text byte by byte and gives each placeholder the next argument. "Valid for %d:%02d"
// with 4 and 5 becomes "Valid for 4:05". Arguments left over at the end are ignored. Cyrillic
// passes through unchanged, since no byte of a multi-byte UTF-8 character equals the percent sign.
std::string format(std::string_view text, const std::vector<Words::Arg>& args) {
  std::string out;
  // Counts the arguments used, not the placeholders seen: a placeholder that stays as written does
  // not move it.
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A doubled percent sign gives a single one and uses no argument. This test must come before
    // the search for a placeholder, which would take the second sign for a conversion letter and
    // spend an argument on it.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // `j` runs over flags, width and precision to the letter that ends the placeholder. For "%02d"
    // it stops three places after `i`, so the pattern is "%02" and the letter 'd'. Length prefixes
    // are not skipped, so texts must say `%d` even for a `long long`; `convert` adds the prefix
    // itself.
    size_t j = i + 1;
    while (j < text.size() && std::string_view("-+ #0123456789.").find(text[j]) != std::string_view::npos)
      ++j;
    // Past this test both `text[j]` and `args[next]` exist, which the call to `convert` needs. A
    // pattern of more than 12 characters, percent sign included, is also left as written, even
    // when an argument is waiting.
    if (j >= text.size() || next >= args.size() || j - i > 12) {
      // A placeholder without its argument (or a stray percent sign) stays as written.
      out += text.substr(i, (j < text.size() ? j + 1 : j) - i);
      // `i` now stands on the last character copied, and the loop's `++i` steps past it. The same
      // holds for the assignment after a conversion.
      i = j;
      continue;
    }
    out += convert(std::string(text.substr(i, j - i)), text[j], args[next++]);
    i = j;
  }
  return out;
}

}  // namespace

// May be called again later to switch the language; the tables are then already installed and only
// the choice is made anew.
void Words::use(std::string_view how) {
  // Must come before `set_locale`, so that whatever looks up a text under the new locale finds the
  // tables in place.
  if (!built) build();
  // English stands unless one of the two tests below succeeds. On a Russian system "auto" and "de"
  // both lead to "ru", and "en" stays "en" because the system is asked only when `how` is not
  // offered. On a French system "auto" ends at English.
  std::string chosen = "en";
  if (offered(how))
    chosen = std::string(how);
  else if (std::string sys = Translations::system_language(); offered(sys))
    chosen = sys;
  // Set before the locale, so that code which runs inside `set_locale` and calls `of` or `mb`
  // already gets the new language.
  lang = chosen;
  // Choosing the language that is already active makes no second switch.
  if (Translations::locale() != chosen) Translations::set_locale(chosen);
}

// The lookup comes before the filling because the table is keyed by texts with their placeholders:
// "Branch %s" is in it, "Branch main" is not. A caller must therefore pass the pattern and the
// values separately. Arguments are inserted as given, so one that should itself appear in the
// current language has to go through `say` first.
std::string Words::say(std::string_view text, const std::vector<Arg>& args) {
  std::string t = Translations::tr(text);
  // Without arguments the text skips `format`, so placeholders and percent signs in it stay as
  // written, a doubled sign included. Double a percent sign only in texts that are given
  // arguments.
  if (args.empty()) return t;
  return format(t, args);
}

// Each test narrows the shape for the next: after the first three lines the value is an object,
// and after the fourth it has at least one entry. The lookups below depend on this order.
std::string Words::of(const nlohmann::json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // Numbers, booleans and arrays offer no language to choose from and come back as JSON text: 5
  // gives "5" and [1,2] gives "[1,2]".
  if (!value.is_object()) return value.dump();
  // Without this line the last return would dereference `begin()` of an empty object, which has no
  // entry to point at.
  if (value.empty()) return "";
  // `dump` would put quotes around a string, so strings are taken out directly. Other entries are
  // dumped because `get<std::string>` throws on them; {"en": 5} gives "5".
  auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  // With `lang` at "ru", {"en": "Gate", "ru": "Ворота"} gives "Ворота", while {"en": "Gate"}
  // misses here and gives "Gate" on the next line.
  if (auto it = value.find(lang); it != value.end()) return text(*it);
  if (auto it = value.find("en"); it != value.end()) return text(*it);
  // `nlohmann::json` keeps object keys sorted, so the first entry is the one with the lowest code
  // and not the one written first: {"fr": "Porte", "de": "Tor"} gives "Tor".
  return text(value.begin().value());
}

// Returns the number without a unit; a text such as "%s of %s MB" supplies it and takes the result
// as a string argument.
std::string Words::mb(double bytes) {
  // A megabyte is 1024 times 1024 bytes here, so 1572864 bytes give 1.5. From 10 on the fraction
  // is cut and not rounded: 10.9 shows as "10". Below 10 it is rounded to one decimal, so 1.46
  // shows as "1.5".
  double x = bytes / 1048576.0;
  char buf[64];
  // Rounding to one decimal may reach 10 ("10.0"): that is still the one-decimal form.
  if (x >= 10)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::trunc(x)));
  else
    std::snprintf(buf, sizeof buf, "%.1f", x);
  // The comma replaces the point after formatting, so "1.5" becomes "1,5" in Russian. The whole
  // form has no point and passes through the loop unchanged.
  std::string s = buf;
  if (lang == "ru")
    for (char& c : s)
      if (c == '.') c = ',';
  return s;
}

// The three steps belong together: once the service is cleared, `built` must be false for the next
// `use` to install the tables again, and `lang` must not go on naming a language whose texts are
// gone. The static tables behind `HAS` and `RU` stay, and `build` copies from them anew.
void Words::reset() {
  Translations::clear();
  built = false;
  lang = "en";
}

}  // namespace kiv
