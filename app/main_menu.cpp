/*
 * Runs the door's main menu: RunMainMenu clears the screen, shows the title and three choices and
 * passes the caller's pick to RunMainMenuChoice, forever. Choices 1 and 2 set the call's activity
 * to the section's name while it runs and back to "menu" after it. Choice 3 logs the quit and
 * calls CloseDoor. Any other value does nothing, and the menu is drawn again.
 */
#include "app/main_menu.h"

#include "app/cheat_viewer.h"
#include "app/settings.h"
#include "app/survey.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/who_line.h"
#include "kit/door/close_door.h"
#include "kit/prompts/line_input.h"
#include "kit/prompts/windows.h"
#include "kit/terminal/output.h"

void RunMainMenuChoice(int choice) {
  switch (choice) {
    case 1:
      SetCallActivity("listing");
      RunCheatViewer();  // back to the menu at once, without a pause
      SetCallActivity("menu");
      break;
    case 2:
      if (appSettings.surveyDisabled == 1) {
        PrintLine("Your sysop has disabled this option.", 0, 1, 10);
      } else {
        SetCallActivity("survey");
        RunSurvey();
        SetCallActivity("menu");
      }
      // The pause follows both branches, so the disabled note or the survey's last screen stays up
      // until ENTER, before the loop clears the screen.
      InputLine("Press ENTER to continue...", 0, 1, 14);
      break;
    case 3:
      SysopLog("Call ended: the caller quit back to the BBS");
      CloseDoor();
  }
}

void RunMainMenu() {
  for (;;) {
    ClearScreen();
    PrintLine("HINTORA - View the Cheat list from your favorite BBS", 0, 1, 11);
    NewLines(2);
    int choice = SelectFromMenu(
        {"1) View a game cheat", "2) Enter your survey responses", "3) Quit back to the BBS"}, 0, 10, 3, 11, 10, 1);
    NewLines(3);
    RunMainMenuChoice(choice);
  }
}
